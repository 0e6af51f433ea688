/*
 * Generates a product's security material into an output folder. createInfo checks the arguments,
 * obtains the 32-byte firmware key (drawn at random or read from a file), checks it again as a
 * P-256 scalar, and then writes, in order, firmware.key, the RSA or ECDSA signing key pair (which
 * yields the public key hash), the eFuse image and its hash text, Mode_control.bin and
 * product.json. The first failure stops the run. Key material lives in SecretBuffer, which is
 * zeroed when it leaves scope, and key files are written owner-only. createBatchEfuseBin reads a
 * finished image and writes numbered copies, each with a fresh data key and a new CRC.
 */
#include "mintkey/productinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <glog/logging.h>
#include <json/json.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>

#include "common/crc32.h"
#include "common/hexutil.h"
#include "common/lebytes.h"
#include "common/productkeys.h"
#include "fwcrypto/certmanager.h"
#include "fwcrypto/drbg.h"
#include "fwcrypto/firmwarecipher.h"
#include "fwcrypto/sha2.h"
#include "mintkey/outputfile.h"

namespace {

const char FIRMWARE_KEY_FILE[] = "firmware.key";
const char SIGN_KEY_FILE[] = "sign.key";
const char SIGN_PUB_KEY_FILE[] = "sign_pub.key";
const char EFUSE_BIN_FILE[] = "Encrypt_key_info.bin";
const char KEY_HASH_FILE[] = "Public_key_hash.txt";
const char MODE_CONTROL_FILE[] = "Mode_control.bin";
const char PRODUCT_JSON_FILE[] = "product.json";

constexpr size_t DER_BUFFER_SIZE = 16000;
constexpr size_t ECC_PUBLIC_KEY_SIZE = 65;   // 0x04, X, Y
constexpr size_t ECC_PRIVATE_KEY_MAX = 32;
constexpr unsigned int RANDOM_WORDS_PER_KEY = 8;
constexpr uint32_t CRC_START = 0xFFFFFFFFu;
constexpr uint16_t MODE_WORD_OFF = 0x0000;
constexpr uint16_t MODE_WORD_ON = 0xFFFF;
constexpr uint32_t BATCH_STEP_DIVISOR = 100;

// Zeroes a buffer of key material when it goes out of scope.
template <size_t N>
struct SecretBuffer {
    unsigned char data[N] = {};
    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    // mbedtls_platform_zeroize is used because the compiler cannot optimise its clearing away.
    ~SecretBuffer() { mbedtls_platform_zeroize(data, N); }
};

std::string toHex(const unsigned char* data, unsigned int len)
{
    return ToHex(data, len);
}

// Stands in the log where a secret's value would be.
std::string notShown(unsigned int len)
{
    return "(" + std::to_string(len) + " bytes, not shown)";
}

// One value from 0 to 65535 drawn from the CSPRNG. 0, or -1 when it cannot be seeded
// or drawn.
int generateRandom(unsigned int* value)
{
    // The static DRBG is seeded on the first call and shared by every later draw in the process. A
    // failed seed leaves seeded false, so the next call tries again.
    static fwcrypto::SeededDrbg drbg;
    static bool seeded = false;
    static const char PERSONALISATION[] = "mintkey_random";
    if (!seeded) {
        if (drbg.seed(PERSONALISATION, sizeof(PERSONALISATION) - 1) != 0)
            return -1;
        seeded = true;
    }
    unsigned char b[2];
    if (mbedtls_ctr_drbg_random(drbg.context(), b, sizeof(b)) != 0)
        return -1;
    *value = static_cast<unsigned int>(b[0]) | (static_cast<unsigned int>(b[1]) << 8);
    mbedtls_platform_zeroize(b, sizeof(b));
    return 0;
}

// A 32-byte key as eight random values, each a 32-bit little-endian word whose upper
// half is zero: the layout the chip's boot code expects.
bool fillRandomKey(unsigned char* out)
{
    for (unsigned int i = 0; i < RANDOM_WORDS_PER_KEY; ++i) {
        unsigned int v = 0;
        if (generateRandom(&v) != 0) {
            LOG(ERROR) << "generate random failed!";
            return false;
        }
        // Each word carries one 16-bit draw; v = 0x1234 is stored as bytes 34 12 00 00.
        le::put32(out + 4 * i, v);
    }
    return true;
}

void sealImage(unsigned char* image)
{
    CRC32 crc;
    unsigned int value = CRC_START;
    // The CRC runs from CRC_START over the bytes from EFUSE_CHIP_ID to the image end and is stored
    // little-endian at EFUSE_CRC. Any later change to those bytes needs a new seal.
    crc.Process(image + EFUSE_CHIP_ID, EFUSE_IMAGE_SIZE - EFUSE_CHIP_ID, &value);
    le::put32(image + EFUSE_CRC, value);
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    return dir + "/" + name;
}

// Writes one output file and logs why it failed. A caller with its own message for
// a file that cannot be created passes logOpenFailure = false.
bool writeLogged(const std::string& path, const void* data, size_t len, OutputKind kind,
                 bool logOpenFailure = true)
{
    const int ret = writeOutputFile(path, data, len, kind);
    // With logOpenFailure false, a file that cannot be created still returns false, and the caller
    // logs its own message.
    if (ret == OUTPUT_CANNOT_OPEN && logOpenFailure)
        LOG(ERROR) << "failed to open file: " << path;
    else if (ret == OUTPUT_WRITE_FAILED)
        LOG(ERROR) << "failed to write file: " << path;
    return ret == 0;
}

bool createSignatureKeyPairRSA(const std::string& priPath, const std::string& pubPath,
                               unsigned char* keyHash)
{
    mbedtls_pk_context key;
    if (cert_manager_gen_key(CERT_KEY_RSA, &key) != 0) {
        // A half-made key would still write a public key of zeros.
        mbedtls_pk_free(&key);
        LOG(ERROR) << "generate RSA key failed!";
        return false;
    }
    std::vector<unsigned char> buf(DER_BUFFER_SIZE);
    // mbedtls writes the DER at the end of the buffer and returns its length, so the data starts
    // at buf.data() + buf.size() - len. A negative result is an mbedtls error.
    int len = mbedtls_pk_write_pubkey_der(&key, buf.data(), buf.size());
    if (len < 0) {
        mbedtls_pk_free(&key);
        LOG(ERROR) << "mbedtls_pk_write_pubkey_der failed!";
        return false;
    }
    if (!writeLogged(pubPath, buf.data() + buf.size() - len, static_cast<size_t>(len),
                     OutputKind::Public)) {
        mbedtls_pk_free(&key);
        return false;
    }

    std::fill(buf.begin(), buf.end(), 0);
    len = mbedtls_pk_write_key_der(&key, buf.data(), buf.size());
    // The key context is freed as soon as its DER exists. After that, only buf holds the private
    // key, and buf is zeroized once the write and the hash are done.
    mbedtls_pk_free(&key);
    if (len < 0) {
        LOG(ERROR) << " mbedtls_pk_write_key_der failed!";
        return false;
    }
    const unsigned char* der = buf.data() + buf.size() - len;
    bool ok = writeLogged(priPath, der, static_cast<size_t>(len), OutputKind::Secret);
    if (ok) {
        // The hash for the eFuse image comes from firmwareCipher_init run over the private key
        // DER. sign.key has already been written when this step fails.
        firmwareCipher_context* ctx = firmwareCipher_init(der, len);
        if (ctx == nullptr) {
            LOG(ERROR) << "firmwareCipher_init failed!";
            ok = false;
        } else {
            memcpy(keyHash, ctx->keyHash, KEY_HASH_SIZE);
            firmwareCipher_uninit(ctx);
        }
    }
    mbedtls_platform_zeroize(buf.data(), buf.size());
    return ok;
}

bool createSignatureKeyPairECDSA(const std::string& priPath, const std::string& pubPath,
                                 unsigned char* keyHash)
{
    // One buffer holds the 65-byte uncompressed public point followed by the private scalar, so
    // both are zeroed together.
    SecretBuffer<ECC_PUBLIC_KEY_SIZE + ECC_PRIVATE_KEY_MAX> pair;
    size_t pubLen = 0;
    size_t priLen = 0;
    {
        mbedtls_ecdsa_context ecdsa;
        mbedtls_ecdsa_init(&ecdsa);
        // This DRBG is seeded on its own with a different personalisation string from
        // generateRandom's static one.
        fwcrypto::SeededDrbg drbg;
        static const char PERSONALISATION[] = "simple_ecdsa";
        bool ok = drbg.seed(PERSONALISATION, sizeof(PERSONALISATION) - 1) == 0;
        if (!ok) {
            LOG(ERROR) << "setup seed fail";
        } else {
            LOG(INFO) << "setup rng";
            ok = mbedtls_ecdsa_genkey(&ecdsa, MBEDTLS_ECP_DP_SECP256R1, mbedtls_ctr_drbg_random,
                                      drbg.context()) == 0;
            if (!ok)
                LOG(ERROR) << "gen key fail";
        }
        if (ok) {
            // mbedtls_mpi_size counts no leading zero bytes, so a scalar whose top byte is zero
            // gives priLen 31, and sign.key then holds 31 bytes.
            priLen = mbedtls_mpi_size(&ecdsa.d);
            ok = mbedtls_ecp_point_write_binary(&ecdsa.grp, &ecdsa.Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                &pubLen, pair.data, ECC_PUBLIC_KEY_SIZE) == 0 &&
                 pubLen == ECC_PUBLIC_KEY_SIZE && priLen <= ECC_PRIVATE_KEY_MAX &&
                 mbedtls_mpi_write_binary(&ecdsa.d, pair.data + ECC_PUBLIC_KEY_SIZE, priLen) == 0;
            if (ok)
                LOG(INFO) << "ecdsa generate keypair";
            else
                LOG(ERROR) << "gen key fail";
        }
        mbedtls_ecdsa_free(&ecdsa);
        if (!ok)
            return false;
    }
    if (!writeLogged(pubPath, pair.data, pubLen, OutputKind::Public) ||
        !writeLogged(priPath, pair.data + ECC_PUBLIC_KEY_SIZE, priLen, OutputKind::Secret))
        return false;
    // keyHash is computed over the whole 65-byte point, including its leading format byte.
    sha2_256_2(pair.data, ECC_PUBLIC_KEY_SIZE, keyHash);
    return true;
}

bool createEfuseBin(const std::string& imagePath, const std::string& hashPath, tagProductArgs args,
                    const unsigned char* firmwareKey, const unsigned char* keyHash)
{
    LOG(INFO) << "enter CreateEfuseBin";
    SecretBuffer<EFUSE_IMAGE_SIZE> image;
    unsigned char* img = image.data;

    unsigned int chipId = 0;
    if (generateRandom(&chipId) != 0) {
        LOG(ERROR) << "generate random failed!";
        return false;
    }
    // generateRandom yields at most 65535, so the chip ID fills the 16-bit field without loss.
    le::put16(img + EFUSE_CHIP_ID, chipId);
    LOG(INFO) << "chip ID " << toHex(img + EFUSE_CHIP_ID, EFUSE_CHIP_ID_SIZE);

    // checkProductArguments keeps ids within 0 to 0xFFFF, so this mask changes nothing for a
    // checked id.
    le::put16(img + EFUSE_PRODUCT_ID, static_cast<uint32_t>(args.product_id) & 0xFFFF);
    LOG(INFO) << "Product ID " << toHex(img + EFUSE_PRODUCT_ID, 2);

    // Only the first EFUSE_KEY_HASH_SIZE bytes of the hash go into the image.
    memcpy(img + EFUSE_KEY_HASH, keyHash, EFUSE_KEY_HASH_SIZE);
    LOG(INFO) << "public key HASH " << toHex(img + EFUSE_KEY_HASH, EFUSE_KEY_HASH_SIZE);

    // The keys themselves never reach the log.
    if (!fillRandomKey(img + EFUSE_ECC_KEY))
        return false;
    LOG(INFO) << "ecc key " << notShown(EFUSE_KEY_SIZE);
    memcpy(img + EFUSE_FW_KEY, firmwareKey, EFUSE_KEY_SIZE);
    LOG(INFO) << "fw key " << notShown(EFUSE_KEY_SIZE);
    if (!fillRandomKey(img + EFUSE_HMAC_KEY))
        return false;
    LOG(INFO) << "hmac key " << notShown(EFUSE_KEY_SIZE);
    if (!fillRandomKey(img + EFUSE_DATA_KEY))
        return false;
    LOG(INFO) << "Data key " << notShown(EFUSE_KEY_SIZE);

    // Sealing comes after the last field is filled, because the CRC covers them all.
    sealImage(img);
    if (!writeLogged(imagePath, img, EFUSE_IMAGE_SIZE, OutputKind::Secret))
        return false;

    std::string text;
    char pair[8];
    // Each byte is read back from the image, so the text matches what was written; bytes AB and 01
    // give "0xAB,0x01".
    for (unsigned int i = 0; i < EFUSE_KEY_HASH_SIZE; ++i) {
        snprintf(pair, sizeof(pair), "0x%02X,", img[EFUSE_KEY_HASH + i]);
        text += pair;
    }
    text.pop_back();   // no comma after the last byte
    return writeLogged(hashPath, text.data(), text.size(), OutputKind::Public);
}

} // namespace

bool createInfo(const tagProductArgs& args, const std::string& outPath)
{
    // The check runs before anything is written, so a refused argument set leaves no files behind.
    if (!checkProductArguments(args)) {
        LOG(ERROR) << "CheckProductArguments failed!";
        return false;
    }

    Json::Value product;
    // product.json is built here but written last, after every other file has succeeded.
    product[KEY_PRODUCT_NAME] = args.product_name;
    product[KEY_PRODUCT_ID] = args.product_id;
    product[KEY_SIGN_TYPE] = static_cast<int>(args.sign_type);

    SecretBuffer<FIRMWARE_KEY_SIZE> firmwareKey;
    if (args.random_firmware_key) {
        if (!fillRandomKey(firmwareKey.data))
            return false;
    } else {
        std::ifstream in(args.firmware_key_path, std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            LOG(ERROR) << "open firmware key file failed!";
            LOG(INFO) << "fw_key_path: [" << args.firmware_key_path << "]";
            return false;
        }
        in.read(reinterpret_cast<char*>(firmwareKey.data), FIRMWARE_KEY_SIZE);
        // The check has seen 32 bytes; a file cut since then must not give a padded key.
        if (in.gcount() != static_cast<std::streamsize>(FIRMWARE_KEY_SIZE)) {
            LOG(ERROR) << "firmware key is shorter than " << FIRMWARE_KEY_SIZE << " bytes!";
            return false;
        }
    }
    // Checked again here: the key file may have changed since, and a drawn key of all
    // zeros, however unlikely, would be no scalar either.
    if (!checkFirmwareKey(firmwareKey.data))
        return false;

    const std::string fwKeyPath = joinPath(outPath, FIRMWARE_KEY_FILE);
    // logOpenFailure is false because the two messages below replace the generic one.
    if (!writeLogged(fwKeyPath, firmwareKey.data, FIRMWARE_KEY_SIZE, OutputKind::Secret, false)) {
        LOG(ERROR) << "failed to create firmware key file!";
        LOG(INFO) << "firmware_key_file: [" << fwKeyPath << "]";
        return false;
    }

    unsigned char keyHash[KEY_HASH_SIZE] = {};
    const std::string signPath = joinPath(outPath, SIGN_KEY_FILE);
    const std::string signPubPath = joinPath(outPath, SIGN_PUB_KEY_FILE);
    bool signed_ = false;
    // Any sign_type other than ECDSA takes the RSA path; checkProductArguments allows only 0 and
    // 1.
    if (args.sign_type == SIGN_TYPE_ECDSA) {
        LOG(INFO) << "sign type ECDSA";
        signed_ = createSignatureKeyPairECDSA(signPath, signPubPath, keyHash);
    } else {
        LOG(INFO) << "sign type RSA";
        signed_ = createSignatureKeyPairRSA(signPath, signPubPath, keyHash);
    }
    if (!signed_) {
        LOG(ERROR) << "failed to create signature key file!";
        LOG(INFO) << "signature_key_file : [" << signPath << "]";
        LOG(INFO) << "signature_pubic_key_file: [" << signPubPath << "]";
        return false;
    }

    const std::string imagePath = joinPath(outPath, EFUSE_BIN_FILE);
    if (!createEfuseBin(imagePath, joinPath(outPath, KEY_HASH_FILE), args, firmwareKey.data,
                        keyHash)) {
        LOG(ERROR) << "failed to create efuse bin file!";
        LOG(INFO) << "efuse_bin_file: [" << imagePath << "]";
        return false;
    }

    unsigned char mode[4];
    // The first word is 0x0000 when SWD is enabled and 0xFFFF when it is disabled; the second is
    // 0xFFFF when security is enabled. SWD on with security off gives 00 00 00 00.
    le::put16(mode, args.swd_enable ? MODE_WORD_OFF : MODE_WORD_ON);
    le::put16(mode + 2, args.security_enable ? MODE_WORD_ON : MODE_WORD_OFF);
    const std::string modePath = joinPath(outPath, MODE_CONTROL_FILE);
    if (!writeLogged(modePath, mode, sizeof(mode), OutputKind::Public)) {
        LOG(ERROR) << "failed to create test bin file!";
        LOG(INFO) << "test_bin_file: [" << modePath << "]";
        return false;
    }

    std::ostringstream json;
    json << product;
    const std::string text = json.str();
    return writeLogged(joinPath(outPath, PRODUCT_JSON_FILE), text.data(), text.size(),
                       OutputKind::Public);
}

bool createBatchEfuseBin(const std::string& outPath, const std::string& imageName,
                         const std::string& hashName, uint32_t count)
{
    (void)hashName;
    // The image that was read counts as copy 1, so fewer than two leaves nothing to make.
    if (count < 2)
        return false;

    const std::string basePath = joinPath(outPath, imageName);
    SecretBuffer<EFUSE_IMAGE_SIZE> image;
    {
        std::ifstream in(basePath, std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            LOG(ERROR) << "failed to open file: " << basePath;
            return false;
        }
        in.read(reinterpret_cast<char*>(image.data), EFUSE_IMAGE_SIZE);
        // Copies of a cut image would carry zeros under a fresh, valid CRC.
        if (in.gcount() != static_cast<std::streamsize>(EFUSE_IMAGE_SIZE)) {
            LOG(ERROR) << "efuse bin file is shorter than " << EFUSE_IMAGE_SIZE << " bytes: "
                       << basePath;
            return false;
        }
    }

    // count 1000 gives step 10, so 1% is printed at i = 10; count 50 gives step 1 and prints a
    // line for every copy.
    const uint32_t step = count < BATCH_STEP_DIVISOR ? 1 : count / BATCH_STEP_DIVISOR;
    // Copies are numbered 2 through count and named "<i>_" followed by imageName. With
    // Encrypt_key_info.bin, this is the form that productFilesIn recognises.
    for (uint64_t i = 2; i <= count; ++i) {
        // Only the data key changes between copies. The chip ID, product ID, hash and other keys
        // stay those of the image read, and each copy is resealed.
        if (!fillRandomKey(image.data + EFUSE_DATA_KEY))
            return false;
        sealImage(image.data);
        if (!writeLogged(joinPath(outPath, std::to_string(i) + "_" + imageName), image.data,
                         EFUSE_IMAGE_SIZE, OutputKind::Secret))
            return false;
        if (i % step == 0) {
            // 64-bit, so large batches do not wrap the percentage.
            printf("%u%%\n", static_cast<unsigned int>(100 * i / count));
            fflush(stdout);
        }
    }
    return true;
}
