#pragma once
// Front end of the signing tool: the option table, the run in its fixed order, and the
// helpers that check each input file and convert the firmware build.
#include <string>

#include "cmdline.h"
#include "sealkit/encrypt.h"

// Result codes of a run; main returns them.
enum sealkitResult : int {
    SEALKIT_OK = 0,
    SEALKIT_FAILED = -1,
    SEALKIT_BAD_OPERATION = -2,  // also a number option that does not parse
    SEALKIT_OUT_OF_RANGE = -3,
    SEALKIT_NO_FILE = -18,
    SEALKIT_JSON_OPEN = -19,
    SEALKIT_JSON_PARSE = -20,
    SEALKIT_BAD_SUFFIX = -21,
    SEALKIT_SIGN_TYPE_UNSUPPORTED = -22,
    SEALKIT_SIGN_TYPE_MISMATCH = -23,
    SEALKIT_ECDSA_SIGN = -24,
    SEALKIT_ECDSA_ENCRYPT_SIGN = -25,
    SEALKIT_RSA_SIGN = -26,
    SEALKIT_RSA_ENCRYPT_SIGN = -27,
    SEALKIT_SAVE = -28,
};

class encryptSignServer {
public:
    void cmd_add(cmdline::parser& parser);
    int runEncryptAndSign(int argc, char* argv[]);

    int prcProductInfo(CEncrypt& encrypt, std::string path);
    int prcRandNumber(CEncrypt& encrypt, std::string path);
    int prcFirmwareKey(CEncrypt& encrypt, std::string path);
    int prcSignPriAndPubKey(CEncrypt& encrypt, std::string priPath, std::string pubPath);
    // 0, -1, or -17 when the flat image does not convert.
    int hex2bin(std::string hexPath, std::string& afterBuildPath, bool removeTemp);
    int bin2afterbuildbin(std::string binPath, std::string& afterBuildPath);
};
