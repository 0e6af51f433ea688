#pragma once
// Run state of the signing tool: the inputs mintkey wrote, the converted firmware, the
// secure header being built, and the operations that turn them into a secure image.
#include <cstdint>
#include <string>

#include "fileoperate/imagerecords.h"

struct firmwareCipher_context;

class CEncrypt {
public:
    static constexpr uint32_t KEY_SIZE = 32;
    static constexpr uint32_t INFO_SIZE = imagelayout::trailer::SIZE;        // 48
    static constexpr uint32_t HEADER_SIZE = imagelayout::secure::HEADER_SIZE;  // 904
    static constexpr uint32_t ECDSA_PUBLIC_KEY_SIZE = 65;                      // 0x04, X, Y
    static constexpr uint32_t DEFAULT_BASE_ADDR = 0x01000000;

    CEncrypt();
    ~CEncrypt();
    CEncrypt(const CEncrypt&) = delete;
    CEncrypt& operator=(const CEncrypt&) = delete;

    // Draws the ECIES ephemeral scalar (n = 32 bytes, little-endian) in [1, n-1] from the CSPRNG.
    void genRand(int n);
    // 0 when the path exists, else -1 after logging msg.
    int checkFile(std::string path, std::string msg);
    bool loadProductId(uint32_t id);
    void loadSecCfg(uint8_t signType);
    // The whole text must be a number of that base (leading blanks and, for base 16, a 0x
    // prefix allowed; no sign, nothing after the digits, at most 32 bits); false otherwise.
    bool string2uint32(std::string text, uint32_t& out, uint8_t base);
    bool loadBaseAddr(std::string text);
    // The folder of path: the text before its last '/', "/" for a file in the root, "." for a
    // bare file name.
    std::string getParentPath(std::string path);
    // Makes the folder of path (one level, mode 0700) when it is missing; 0 or -1.
    int creatDir(std::string path, std::string unused);
    bool loadFirmwareKey(std::string path);
    bool loadRandom(std::string path);
    bool loadFirmware(std::string path);
    bool loadSignatureKeyPair(std::string priPath, std::string pubPath);
    bool saveRandomAs(const std::string& path);

    bool encryptAndSign();
    bool sign();
    bool encryptAndSignECDSA();
    bool signECDSA();
    bool firmwareSignECDSA(unsigned char* data, uint32_t len, unsigned char* sig, uint32_t* sigLen);
    // X, Y of scalar*G (scalar and coordinates 32 bytes little-endian); zeros when the
    // scalar is no valid private key.
    void p256PointMul(const unsigned char* scalar, unsigned char* x, unsigned char* y);
    // The image body followed by the header; the flag has no effect.
    bool saveSecureFirmwareAs(std::string path, bool unused);

    // Read access for the front end and tests.
    uint8_t signType() const { return m_signType; }
    const unsigned char* imageInfo() const { return m_imageInfo; }
    const unsigned char* header() const { return m_header; }
    uint32_t baseAddr() const { return m_baseAddr; }
    uint16_t productId() const { return m_productId; }
    uint32_t bodyLength() const { return m_bodyLen; }

private:
    // The ECIES step of every operation but ECDSA "sign": the body encrypted to
    // Q = firmware key * G into the output buffer; false after its log lines.
    bool runEcies(firmwareCipher_context* ctx, uint32_t* outLen);
    // RSA "sign" (plainBody) or "encryptandsign": ECIES, then RSASSA-PSS over body and header.
    bool rsaOperation(bool plainBody);
    // sign_pub.key must be the 65-byte point d*G of sign.key: an image the chip would reject
    // is never produced.
    bool checkEcdsaKeyPair();
    // Signs the first len bytes of the output buffer with ECDSA into header bytes 648..903.
    bool ecdsaSignOutput(uint32_t len);
    // Writes bytes to path through a temporary file beside it; mode for a new file.
    static bool saveFile(const std::string& path, const unsigned char* data, uint64_t n, unsigned int mode);

    unsigned char m_firmwareKey[KEY_SIZE] = {};
    unsigned char* m_firmware = nullptr;
    uint32_t m_bodyLen = 0;
    unsigned char m_imageInfo[INFO_SIZE] = {};
    unsigned char* m_output = nullptr;
    uint32_t m_imageBodyLen = 0;
    unsigned char m_header[HEADER_SIZE] = {};
    uint16_t m_productId = 0;
    std::string m_publicKey;
    std::string m_privateKey;
    unsigned char m_random[KEY_SIZE] = {};
    uint32_t m_counterHigh = 0;
    uint32_t m_baseAddr = DEFAULT_BASE_ADDR;
    uint8_t m_signType = 0;
};
