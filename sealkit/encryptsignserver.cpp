/*
 * Runs the signing tool from its command line. It loads the product JSON, an optional random file,
 * the firmware key and the signing key pair into one CEncrypt, and sets the flash range and
 * product type in chipInfo. It then converts the HEX or BIN input to an after-build image and
 * loads that image. It checks the operation and sign type against the image's boot configuration,
 * runs one of four sign operations, and saves the image and optionally the random number. Each
 * step returns early with its own status code.
 */
#include "sealkit/encryptsignserver.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <glog/logging.h>
#include <json/json.h>

#include <fstream>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "chipInfo/chipinfo.h"
#include "common/productkeys.h"
#include "fileoperate/filefactory.h"

namespace {

// 51200 KB is 50 MiB, the upper bound the flash-size log message names.
constexpr uint32_t MAX_FLASH_KB = 51200;
constexpr uint32_t MAX_PRODUCT_TYPE = CHIP_TARVEX2BT;
constexpr size_t CWD_BUFFER = 256;
const std::string OP_SIGN = "sign";
const std::string OP_ENCRYPT_AND_SIGN = "encryptandsign";

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Leading and trailing blanks (the space character only) removed.
std::string trimBlanks(const std::string& s)
{
    // For example, "  out.bin " gives "out.bin", and a string of blanks only gives an empty
    // string.
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

}  // namespace

void encryptSignServer::cmd_add(cmdline::parser& a)
{
    a.add<std::string>("operation", '\0', "operation: sign / encryptandsign", true, "");
    a.add<std::string>("firmware_key", '\0', "path of firmware.key", true, "");
    a.add<std::string>("signature_key", '\0', "path of sign.key", true, "");
    a.add<std::string>("signature_pub_key", '\0', "path of sign_pub.key", true, "");
    a.add<std::string>("product_json_path", '\0', "path of product.json", true, "");
    a.add<std::string>("rand_number", 'r', "path of 32 bytes random numbers", false, "");
    a.add<std::string>("ori_firmware", 'f',
                       "path of firmware before encrypted and signed and with infoheader(48bytes)", true, "");
    a.add<std::string>("output", 'o', "path to save encrypted and signed firmware", true, "");
    a.add<std::string>("random_output", 'n', "path to save 32 bytes random numbers", false, "");
    a.add<int>("ivnonce", 'v', "using custom ivnonce", false, 0);
    a.add<std::string>("base_addr", 'a', "using custom base_addr, hex format(string)", true, "");
    a.add<std::string>("flash_size", 'z', "flash size of the chip(string) KBytes", true, "");
    a.add<std::string>("product_type", 't',
                       "type of the chip(string)(0:VT714x, 1:VT7390, 2:VT602x, 4:VT7381, 5:VT83xx)", true, "");
    a.add<std::string>("hex", 'h', "generate hex file", false, "");
    a.add("help", '\0', "print this message");
}

int encryptSignServer::prcProductInfo(CEncrypt& encrypt, std::string path)
{
    // The existence check comes first, so a missing file gives SEALKIT_NO_FILE. A folder may still
    // open as a stream, hence the isDirectory test.
    if (encrypt.checkFile(path, "product json file does not exist!") < 0)
        return SEALKIT_NO_FILE;
    std::ifstream in(path);
    if (!in.is_open() || isDirectory(path))
        return SEALKIT_JSON_OPEN;
    // A document of another shape makes jsoncpp throw: that is a parse failure, not an abort.
    try {
        Json::Value root;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        // The third argument tells the reader to collect comments from the document.
        if (!reader.parse(in, root, true)) {
            LOG(ERROR) << "parse product json file failed";
            return SEALKIT_JSON_PARSE;
        }
        const Json::Value& doc = root;
        // Read as a signed int and passed on unsigned, so a negative id is refused.
        const int id = doc[KEY_PRODUCT_ID].asInt();
        if (!encrypt.loadProductId(static_cast<uint32_t>(id))) {
            LOG(ERROR) << "product_id is wrong!";
            return SEALKIT_FAILED;
        }
        // sign_type is optional; without it the sign type stays 0. Only the low 8 bits are kept,
        // so 0x101 becomes 1.
        if (doc.isMember(KEY_SIGN_TYPE))
            encrypt.loadSecCfg(static_cast<uint8_t>(doc[KEY_SIGN_TYPE].asUInt() & 0xFFu));
    } catch (const std::exception&) {
        LOG(ERROR) << "parse product json file failed";
        return SEALKIT_JSON_PARSE;
    }
    return SEALKIT_OK;
}

int encryptSignServer::prcRandNumber(CEncrypt& encrypt, std::string path)
{
    if (encrypt.checkFile(path, "rand_number file not exist!") < 0)
        return SEALKIT_NO_FILE;
    if (!encrypt.loadRandom(path)) {
        LOG(ERROR) << "Load rand_number failed!";
        return SEALKIT_FAILED;
    }
    return SEALKIT_OK;
}

int encryptSignServer::prcFirmwareKey(CEncrypt& encrypt, std::string path)
{
    if (encrypt.checkFile(path, "firmware_key file not exist!") < 0)
        return SEALKIT_NO_FILE;
    if (!encrypt.loadFirmwareKey(path)) {
        LOG(ERROR) << "LoadFirmwareKey failed!";
        return SEALKIT_FAILED;
    }
    return SEALKIT_OK;
}

int encryptSignServer::prcSignPriAndPubKey(CEncrypt& encrypt, std::string priPath, std::string pubPath)
{
    if (encrypt.checkFile(priPath, "signature_key file not exist!") < 0)
        return SEALKIT_NO_FILE;
    if (encrypt.checkFile(pubPath, "signature_pub_key file not exist!") < 0)
        return SEALKIT_NO_FILE;
    if (!encrypt.loadSignatureKeyPair(priPath, pubPath)) {
        LOG(ERROR) << "LoadSignatureKeyPair failed!";
        return SEALKIT_FAILED;
    }
    return SEALKIT_OK;
}

// Returns 0 with afterBuildPath set, -1 when a converter cannot be made or the HEX step fails, and
// -17 when the after-build step fails.
int encryptSignServer::hex2bin(std::string hexPath, std::string& afterBuildPath, bool removeTemp)
{
    afterBuildPath.clear();
    std::unique_ptr<fileOperateBase> hex(vzfilefactory::getfactory(FILE_OPERATE_HEX));
    if (!hex) {
        LOG(ERROR) << "[sign] get hex factory fail";
        return -1;
    }
    std::string flat;
    fileDataInfo info;
    if (!hex->fileConvert(flat, info, hexPath)) {
        LOG(ERROR) << "[sign] hex to bin fail:" << hexPath;
        return -1;
    }
    // The temporary flat path is held as a QString so that each later failure can remove it when
    // removeTemp is set.
    const QString flatPath = QString::fromUtf8(flat.c_str());
    std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
    if (!bin) {
        LOG(ERROR) << "[sign] get bin factory fail";
        if (removeTemp)
            QFile::remove(flatPath);
        return -1;
    }
    std::string after;
    if (!bin->fileConvert(after, info, flat)) {
        LOG(ERROR) << "[sign] bin file afterbuild fail:" << flat;
        if (removeTemp)
            QFile::remove(flatPath);
        return -17;
    }
    afterBuildPath = after;
    // A flat image that already is an after-build image is the result itself.
    if (removeTemp && after != flat)
        QFile::remove(flatPath);
    return 0;
}

int encryptSignServer::bin2afterbuildbin(std::string binPath, std::string& afterBuildPath)
{
    afterBuildPath.clear();
    std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
    if (!bin) {
        LOG(ERROR) << "get bin factory fail";
        return -1;
    }
    std::string after;
    fileDataInfo info;
    if (!bin->fileConvert(after, info, binPath)) {
        LOG(ERROR) << "[sign] bin file afterbuild fail:" << binPath;
        return -1;
    }
    afterBuildPath = after;
    return 0;
}

int encryptSignServer::runEncryptAndSign(int argc, char* argv[])
{
    cmdline::parser a;
    cmd_add(a);
    a.parse_check(argc, argv);

    CEncrypt encrypt;
    // Product info is read first because loadFirmware copies the product id into the header.
    int r = prcProductInfo(encrypt, a.get<std::string>("product_json_path"));
    if (r < 0)
        return r;
    // Without rand_number, the scalar drawn by the CEncrypt constructor is used.
    if (a.exist("rand_number")) {
        r = prcRandNumber(encrypt, a.get<std::string>("rand_number"));
        if (r < 0)
            return r;
    }
    r = prcFirmwareKey(encrypt, a.get<std::string>("firmware_key"));
    if (r < 0)
        return r;
    r = prcSignPriAndPubKey(encrypt, a.get<std::string>("signature_key"), a.get<std::string>("signature_pub_key"));
    if (r < 0)
        return r;

    // Firmware: the chip description first, since the converters read it.
    const QString firmware = QString::fromLocal8Bit(a.get<std::string>("ori_firmware").c_str());
    const std::string firmwareU8 = utf8(firmware);
    if (!QFileInfo::exists(firmware)) {
        LOG(ERROR) << "[sign] file not exsit:" << firmwareU8 << "\n";
        LOG(ERROR) << "[sign] qstr file not exsit:" << firmwareU8 << "\n";
        return SEALKIT_NO_FILE;
    }
    const std::string baseText = a.get<std::string>("base_addr");
    uint32_t baseAddr = 0;
    // The same text is parsed twice, in base 16 both times: once stored in CEncrypt, once kept
    // here for chipInfo.
    if (!encrypt.loadBaseAddr(baseText) || !encrypt.string2uint32(baseText, baseAddr, 16)) {
        LOG(ERROR) << "failed to parse base addr!" << baseText;
        return SEALKIT_BAD_OPERATION;
    }
    uint32_t flashKB = 0;
    if (!encrypt.string2uint32(a.get<std::string>("flash_size"), flashKB, 10)) {
        LOG(ERROR) << "failed to parse flash size!";
        return SEALKIT_BAD_OPERATION;
    }
    LOG(INFO) << "called setFlashSize: startaddr:" << baseAddr << " size:" << flashKB;
    // Both 0 and anything above 51200 KB are refused; for example, 65536 (64 MiB) is refused.
    if (flashKB == 0 || flashKB > MAX_FLASH_KB) {
        LOG(ERROR) << "flash size out of range (0-50M)!, size:" << flashKB;
        return SEALKIT_OUT_OF_RANGE;
    }
    // This must run before loadFirmware, whose flash-size check reads the range set here.
    chipInfo::setFlashInfo(baseAddr, flashKB);
    uint32_t productType = 0;
    if (!encrypt.string2uint32(a.get<std::string>("product_type"), productType, 10)) {
        LOG(ERROR) << "failed to parse product type!";
        return SEALKIT_BAD_OPERATION;
    }
    LOG(INFO) << "product type: " << productType;
    // Values from 0 up to CHIP_TARVEX2BT pass.
    if (productType > MAX_PRODUCT_TYPE) {
        LOG(ERROR) << "product type error!";
        return SEALKIT_OUT_OF_RANGE;
    }
    chipInfo::m_productType = productType;

    // The suffix picks the converter without regard to case, so FW.HEX is read as HEX.
    const QString suffix = QFileInfo(firmware).suffix().toLower();
    std::string converted;
    if (suffix == QLatin1String("hex")) {
        if (hex2bin(firmwareU8, converted, true) < 0) {
            LOG(ERROR) << "failed, hex to bin file!";
            return SEALKIT_FAILED;
        }
    } else if (suffix == QLatin1String("bin")) {
        if (bin2afterbuildbin(firmwareU8, converted) < 0) {
            LOG(ERROR) << "failed, bin to bin file!";
            return SEALKIT_FAILED;
        }
    } else {
        LOG(ERROR) << "[sign] the suffix is wrong,it should be .bin/.hex\n";
        return SEALKIT_BAD_SUFFIX;
    }
    const QString convertedPath = QString::fromUtf8(converted.c_str());
    if (converted.empty() || !QFileInfo::exists(convertedPath)) {
        LOG(ERROR) << "ori_firmware file not exist!\n";
        return SEALKIT_FAILED;
    }
    // The path goes back to the local 8-bit encoding because loadFirmware opens it with POSIX
    // open.
    if (!encrypt.loadFirmware(convertedPath.toLocal8Bit().toStdString()))
        return SEALKIT_FAILED;

    char cwd[CWD_BUFFER];
    // getcwd fails when the working directory's path does not fit in 256 bytes, and that ends the
    // run.
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        LOG(ERROR) << "get current path failed (maybe path is too deep)";
        return SEALKIT_FAILED;
    }

    const std::string output = trimBlanks(a.get<std::string>("output"));
    const std::string outputFolder = encrypt.getParentPath(output);
    std::cout << "ouput_parent_path " << outputFolder << std::endl;
    // Only the last missing folder level is created, with mode 0700.
    if (!isDirectory(outputFolder)) {
        LOG(INFO) << "output path not exist, creating path: " << outputFolder << "\n";
        if (::mkdir(outputFolder.c_str(), 0700) != 0) {
            LOG(ERROR) << "creating path : " << outputFolder << "failed!\n";
            return SEALKIT_FAILED;
        }
    }
    if (!encrypt.loadBaseAddr(baseText)) {
        LOG(ERROR) << "failed to parse base addr!" << baseText;
        return SEALKIT_FAILED;
    }

    // The product's signature type and the one the build was made for must agree.
    const std::string operation = a.get<std::string>("operation");
    const bool ecdsa = encrypt.signType() == SIGN_ECDSA;
    // Bits 10 and 11 of the boot configuration word name the build's signature type: 1 for ECDSA
    // and 0 for RSA. For example, 0x400 gives 1, while 2 or 3 matches neither.
    const uint32_t bootConfig = le::get32(encrypt.imageInfo() + imagelayout::img::OFF_BOOT_CONFIG);
    const uint32_t expected = (bootConfig >> 10) & 3u;
    const bool sign = operation == OP_SIGN;
    // The operation is checked before the sign type, so a bad operation gives
    // SEALKIT_BAD_OPERATION even when the type is unsupported.
    if (!sign && operation != OP_ENCRYPT_AND_SIGN) {
        LOG(ERROR) << " The value of operation is not sign or encryptandsign.\n";
        return SEALKIT_BAD_OPERATION;
    }
    // Any sign_type other than SIGN_ECDSA is treated as RSA.
    if (!chipInfo::signTypesupported(ecdsa ? SIGN_ECDSA : SIGN_RSA)) {
        LOG(ERROR) << (ecdsa ? "ECDSA sign type did not support!\n" : "RSA sign type did not support!\n");
        return SEALKIT_SIGN_TYPE_UNSUPPORTED;
    }
    if (expected != (ecdsa ? 1u : 0u)) {
        const char* what = sign ? (ecdsa ? "ECDSA sign type did not match!\n" : "RSA sign type did not match!\n")
                                : (ecdsa ? "EncryptAndSign ECDSA sign type did not match!\n"
                                         : "EncryptAndSign RSA sign type did not match!\n");
        LOG(ERROR) << what;
        return SEALKIT_SIGN_TYPE_MISMATCH;
    }
    // Exactly one of the four conditions below can hold, so exactly one operation runs.
    if (sign && ecdsa && !encrypt.signECDSA()) {
        LOG(ERROR) << "Sign failed!\n";
        return SEALKIT_ECDSA_SIGN;
    }
    if (sign && !ecdsa && !encrypt.sign()) {
        LOG(ERROR) << "Sign failed!\n";
        return SEALKIT_RSA_SIGN;
    }
    if (!sign && ecdsa && !encrypt.encryptAndSignECDSA()) {
        LOG(ERROR) << "EncryptAndSign ECDSA failed!\n";
        return SEALKIT_ECDSA_ENCRYPT_SIGN;
    }
    if (!sign && !ecdsa && !encrypt.encryptAndSign()) {
        LOG(ERROR) << "EncryptAndSign failed!\n";
        return SEALKIT_RSA_ENCRYPT_SIGN;
    }

    // The image is saved before the random file, so a failed random save still leaves the image
    // written.
    if (!encrypt.saveSecureFirmwareAs(output, false)) {
        LOG(ERROR) << "SaveSecureFirmwareAs failed!\n";
        return SEALKIT_SAVE;
    }
    if (a.exist("random_output")) {
        const std::string randomPath = trimBlanks(a.get<std::string>("random_output"));
        // creatDir's -1 is returned directly as the tool's status.
        r = encrypt.creatDir(randomPath, "");
        if (r < 0) {
            LOG(ERROR) << "creat dir failed!";
            return r;
        }
        if (!encrypt.saveRandomAs(randomPath)) {
            LOG(ERROR) << "SaveRandomAs failed!\n";
            return SEALKIT_SAVE;
        }
    }
    return SEALKIT_OK;
}
