// The four ways a loaded body becomes a secure image, and the ECDSA and point helpers.
// Every signature covers the first L + 648 bytes of the image file: the body (ciphertext or
// plain) followed by header bytes 0 to 647.
#include "sealkit/encrypt.h"

#include <glog/logging.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>

#include <cstring>

#include "fwcrypto/drbg.h"
#include "fwcrypto/ecies.h"
#include "fwcrypto/firmwarecipher.h"
#include "fwcrypto/sha2.h"

using namespace imagelayout;

namespace {

// Header bytes before R's X coordinate. runEcies hands exactly this many header bytes to the ECIES
// step as its information block, so R and the tag copied in later sit straight after it.
constexpr uint32_t INFO_BLOCK = secure::OFF_R_X;                                  // 56 bytes
constexpr uint32_t ECIES_TAIL = 2 * secure::POINT_COORD_LEN + secure::TAG_LEN;   // R and tag: 72
constexpr uint32_t COORD = secure::POINT_COORD_LEN;
// The ECIES output (body rounded up to 16, information block, R and tag) is assembled
// in the combine buffer, which bounds the body of every road but ECDSA sign.
constexpr uint32_t ECIES_BODY_MAX = COMBINE_BUF_SIZE - INFO_BLOCK - ECIES_TAIL;
static_assert(ECIES_BODY_MAX % 16 == 0, "a body of the maximum size needs no padding");
constexpr uint32_t ECDSA_SIG = 2 * COORD;                                          // r and s
// Replaces the ECIES tag on the two sign-only roads, marking in the header that the body is plain.
const unsigned char kSignTag[secure::TAG_LEN] = {'S', 'I', 'G', 'N', 0, 0, 0, 0};

// P-256 objects of one signing step, freed on every path.
struct Curve {
    mbedtls_ecp_group grp;
    mbedtls_mpi d, r, s;
    mbedtls_ecp_point Q;
    Curve()
    {
        mbedtls_ecp_group_init(&grp);
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        mbedtls_ecp_point_init(&Q);
    }
    ~Curve()
    {
        mbedtls_ecp_point_free(&Q);
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&d);
        mbedtls_ecp_group_free(&grp);
    }
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;
};

// The context the ECIES step needs on the ECDSA roads: no RSA key, the hash of sign_pub.key.
struct HashOnlyContext {
    firmwareCipher_context ctx;
    explicit HashOnlyContext(const std::string& pub)
    {
        // Zeroing first leaves every field but pk and keyHash zero or null. pk is initialised
        // empty so the destructor's free is valid though no key is ever loaded.
        std::memset(&ctx, 0, sizeof ctx);
        mbedtls_pk_init(&ctx.pk);
        sha2_256_2(reinterpret_cast<const unsigned char*>(pub.data()), static_cast<uint32_t>(pub.size()),
                   ctx.keyHash);
    }
    ~HashOnlyContext() { mbedtls_pk_free(&ctx.pk); }
};

struct RsaContext {
    firmwareCipher_context* ctx;
    // ctx is null when firmwareCipher_init rejects the key. Callers test it, and the destructor
    // releases only a non-null context; copying is deleted so one object owns it.
    explicit RsaContext(const std::string& key)
        : ctx(firmwareCipher_init(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())))
    {
    }
    ~RsaContext()
    {
        if (ctx)
            firmwareCipher_uninit(ctx);
    }
    RsaContext(const RsaContext&) = delete;
    RsaContext& operator=(const RsaContext&) = delete;
};

}  // namespace

// Computes scalar·G on P-256. The 32-byte scalar is read little-endian, and X and Y are written
// little-endian, each filling COORD bytes.
void CEncrypt::p256PointMul(const unsigned char* scalar, unsigned char* x, unsigned char* y)
{
    std::memset(x, 0, COORD);
    std::memset(y, 0, COORD);
    Curve c;
    int ret = mbedtls_ecp_group_load(&c.grp, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0)
        ret = mbedtls_mpi_read_binary_le(&c.d, scalar, COORD);
    if (ret == 0)
        ret = mbedtls_ecp_mul(&c.grp, &c.Q, &c.d, &c.grp.G, nullptr, nullptr);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&c.Q.X, x, COORD);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&c.Q.Y, y, COORD);
    if (ret != 0) {
        // Zeros are no curve point: the ECIES step that follows refuses them.
        std::memset(x, 0, COORD);
        std::memset(y, 0, COORD);
        LOG(ERROR) << "point multiplication failed:" << ret;
    }
}

bool CEncrypt::runEcies(firmwareCipher_context* ctx, uint32_t* outLen)
{
    unsigned char qx[COORD], qy[COORD];
    // Q = firmwareKey·G is the public point the ECIES step encrypts to.
    p256PointMul(m_firmwareKey, qx, qy);
    // The device counts the keystream from the image's offset in flash.
    const uint32_t counterStart = le::get32(m_imageInfo + img::OFF_LOAD_ADDR) - m_baseAddr;
    *outLen = 0;
    // outLen was zeroed just before, so a failing call leaves no stale length; on success the
    // whole ECIES output is in m_output and outLen holds its length.
    const int ret = firmwareCipher_ecies(ctx, m_productId, m_firmware, static_cast<int>(m_bodyLen), m_header,
                                         INFO_BLOCK, m_output, outLen, m_random, qx, qy, &m_counterHigh,
                                         static_cast<int>(counterStart));
    if (ret != 0) {
        // The one limit a user can meet: say it, with the size that broke it.
        if (ret == ECIES_ERR_TOO_LARGE)
            LOG(ERROR) << "firmware too large to sign with ECIES: " << m_bodyLen << " bytes, at most "
                       << ECIES_BODY_MAX << " bytes\n";
        LOG(ERROR) << "firmwareCipher_ecies failed!\n";
        LOG(INFO) << "error code: " << ret << "\n";
        return false;
    }
    return true;
}

bool CEncrypt::encryptAndSign()
{
    return rsaOperation(false);
}

bool CEncrypt::sign()
{
    return rsaOperation(true);
}

// Shared by encryptAndSign (plainBody false) and sign (true). ECIES runs on both roads because R
// and the tag come from it; the sign road then puts in the SIGN tag and the plain body. R and the
// tag go into the header, the RSA key block is written past outLen, the first outLen bytes of
// m_output are RSA-signed, and key block and signature are written into the header.
bool CEncrypt::rsaOperation(bool plainBody)
{
    // Without an output buffer both RSA roads fail before any key is parsed.
    if (m_output == nullptr)
        return false;
    RsaContext rsa(m_privateKey);
    if (rsa.ctx == nullptr) {
        LOG(ERROR) << "firmwareCipher_init failed!\n";
        return false;
    }
    uint32_t outLen = 0;
    if (!runEcies(rsa.ctx, &outLen))
        return false;
    if (plainBody) {
        // The ciphertext is discarded: R and the tag stay, the plain body goes back in front.
        std::memcpy(m_output + outLen - secure::TAG_LEN, kSignTag, secure::TAG_LEN);
        std::memcpy(m_output, m_firmware, m_bodyLen);
    }
    // The ECIES output ends in R (two coordinates) and the tag, ECIES_TAIL bytes together, which
    // fill the header from OFF_R_X on.
    std::memcpy(m_header + secure::OFF_R_X, m_output + outLen - ECIES_TAIL, ECIES_TAIL);
    std::memcpy(m_output + outLen, rsa.ctx->rsaKeyBlock, RSA_KEY_BLOCK_SIZE);
    unsigned char sig[RSA_SIGNATURE_SIZE] = {0};
    uint32_t sigLen = 0;
    const int ret = firmwareCipher_rsasign(rsa.ctx, m_output, static_cast<int>(outLen), sig, &sigLen);
    // A signature of any other length is refused like a failing call, and the header's key and
    // signature fields are written only after both checks pass.
    if (ret != 0 || sigLen != RSA_SIGNATURE_SIZE) {
        LOG(ERROR) << "RSA signed failed error code " << ret << "\n";
        return false;
    }
    std::memcpy(m_header + secure::OFF_PUBLIC_KEY, rsa.ctx->rsaKeyBlock, RSA_KEY_BLOCK_SIZE);
    std::memcpy(m_header + secure::OFF_SIGNATURE, sig, RSA_SIGNATURE_SIZE);
    return true;
}

// Reads sign.key as a big-endian scalar, checks it is a valid P-256 private scalar and derives its
// uncompressed public point. sign_pub.key must have exactly ECDSA_PUBLIC_KEY_SIZE bytes and equal
// that point. Both ECDSA roads run this before touching output or header, so a mismatched pair
// changes nothing.
bool CEncrypt::checkEcdsaKeyPair()
{
    Curve c;
    unsigned char derived[ECDSA_PUBLIC_KEY_SIZE] = {0};
    size_t n = 0;
    int ret = mbedtls_ecp_group_load(&c.grp, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0)
        ret = mbedtls_mpi_read_binary(&c.d, reinterpret_cast<const unsigned char*>(m_privateKey.data()),
                                      m_privateKey.size());
    if (ret == 0)
        ret = mbedtls_ecp_check_privkey(&c.grp, &c.d);
    if (ret == 0)
        ret = mbedtls_ecp_mul(&c.grp, &c.Q, &c.d, &c.grp.G, nullptr, nullptr);
    if (ret == 0)
        ret = mbedtls_ecp_point_write_binary(&c.grp, &c.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &n, derived, sizeof derived);
    if (ret != 0) {
        LOG(ERROR) << "sign.key is no P-256 private key:" << ret << "\n";
        return false;
    }
    if (m_publicKey.size() != ECDSA_PUBLIC_KEY_SIZE || std::memcmp(m_publicKey.data(), derived, n) != 0) {
        LOG(ERROR) << "sign_pub.key is not the public key of sign.key!\n";
        return false;
    }
    return true;
}

bool CEncrypt::ecdsaSignOutput(uint32_t len)
{
    unsigned char sig[secure::SIGNATURE_LEN] = {0};
    uint32_t sigLen = 0;
    const bool ok = firmwareSignECDSA(m_output, len, sig, &sigLen);
    if (!ok || sigLen != ECDSA_SIG) {
        LOG(ERROR) << "ecdsa signed failed error code " << (ok ? 0 : -1) << " len " << sigLen << "\n";
        return false;
    }
    std::memcpy(m_header + secure::OFF_SIGNATURE, sig, secure::SIGNATURE_LEN);
    return true;
}

// Encrypted road for an ECDSA key: ECIES runs with a context holding only the hash of
// sign_pub.key. R and the tag go into the header, and the public key goes both into the header and
// into the output after outLen. The signature covers the ECIES output plus the whole public-key
// field.
bool CEncrypt::encryptAndSignECDSA()
{
    if (m_output == nullptr || !checkEcdsaKeyPair())
        return false;
    // Clears HEADER_SIZE bytes after the body before ECIES writes its output there, so no earlier
    // contents survive in that stretch.
    std::memset(m_output + m_bodyLen, 0, HEADER_SIZE);
    HashOnlyContext c(m_publicKey);
    uint32_t outLen = 0;
    if (!runEcies(&c.ctx, &outLen))
        return false;
    std::memcpy(m_header + secure::OFF_R_X, m_output + outLen - ECIES_TAIL, ECIES_TAIL);
    std::memset(m_header + secure::OFF_PUBLIC_KEY, 0, secure::PUBLIC_KEY_LEN);
    std::memcpy(m_header + secure::OFF_PUBLIC_KEY, m_publicKey.data(), m_publicKey.size());
    std::memcpy(m_output + outLen, m_publicKey.data(), m_publicKey.size());
    return ecdsaSignOutput(outLen + secure::PUBLIC_KEY_LEN);
}

// Sign-only road for an ECDSA key. In m_output the plain body is followed by the header up to its
// signature field, with R zeroed and the SIGN tag and public key in place; that span is signed and
// the signature is written into the header. Example: a 1000-byte body gives a signed length of
// 1000 + OFF_SIGNATURE.
bool CEncrypt::signECDSA()
{
    if (m_output == nullptr || !checkEcdsaKeyPair())
        return false;
    unsigned char* tail = m_output + m_bodyLen;
    std::memcpy(m_output, m_firmware, m_bodyLen);
    std::memset(tail, 0, HEADER_SIZE);
    // No encryption: R stays zero, the tag says "SIGN".
    std::memset(m_header + secure::OFF_R_X, 0, 2 * COORD);
    std::memcpy(m_header + secure::OFF_TAG, kSignTag, secure::TAG_LEN);
    std::memset(m_header + secure::OFF_PUBLIC_KEY, 0, secure::PUBLIC_KEY_LEN);
    std::memcpy(m_header + secure::OFF_PUBLIC_KEY, m_publicKey.data(), m_publicKey.size());
    // The copy comes after R, the tag and the key are set, so the signed bytes match the header's
    // final fields.
    std::memcpy(tail, m_header, secure::OFF_SIGNATURE);
    return ecdsaSignOutput(m_bodyLen + secure::OFF_SIGNATURE);
}

// Signs the SHA-256 of the first len bytes with the private key, then recomputes the public point
// and verifies its own signature. sig holds r then s, big-endian. Any failing step logs and
// returns false with sigLen still 0.
bool CEncrypt::firmwareSignECDSA(unsigned char* data, uint32_t len, unsigned char* sig, uint32_t* sigLen)
{
    *sigLen = 0;
    fwcrypto::SeededDrbg drbg;
    static const char kPersonalisation[] = "simple_ecdsa";
    // The size minus one leaves the string's terminating NUL out of the personalisation.
    if (drbg.seed(kPersonalisation, sizeof kPersonalisation - 1) != 0) {
        LOG(ERROR) << "seed failed\n";
        return false;
    }
    Curve c;
    int ret = mbedtls_ecp_group_load(&c.grp, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0)
        ret = mbedtls_mpi_read_binary(&c.d, reinterpret_cast<const unsigned char*>(m_privateKey.data()),
                                      m_privateKey.size());
    if (ret != 0) {
        LOG(ERROR) << "read private key failed:" << ret << "\n";
        return false;
    }
    ret = mbedtls_ecp_check_privkey(&c.grp, &c.d);
    if (ret != 0) {
        LOG(ERROR) << "check private key failed:" << ret << "\n";
        return false;
    }
    unsigned char hash[32];
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (md == nullptr || mbedtls_md(md, data, len, hash) != 0 ||
        mbedtls_ecdsa_sign(&c.grp, &c.r, &c.s, &c.d, hash, sizeof hash, mbedtls_ctr_drbg_random, drbg.context()) != 0) {
        LOG(ERROR) << "sign failed\n";
        return false;
    }
    // Fixed width: a short r or s is padded with leading zeros, never written shorter.
    if (mbedtls_mpi_write_binary(&c.r, sig, COORD) != 0) {
        LOG(ERROR) << "wtire r failed\n";
        return false;
    }
    if (mbedtls_mpi_write_binary(&c.s, sig + COORD, COORD) != 0) {
        LOG(ERROR) << "wtire s failed\n";
        return false;
    }
    if (mbedtls_ecp_mul(&c.grp, &c.Q, &c.d, &c.grp.G, mbedtls_ctr_drbg_random, drbg.context()) != 0 ||
        mbedtls_ecp_check_pubkey(&c.grp, &c.Q) != 0) {
        LOG(ERROR) << "check pubkey failed\n";
        return false;
    }
    // A signature that fails its own verification is never returned.
    if (mbedtls_ecdsa_verify(&c.grp, hash, sizeof hash, &c.Q, &c.r, &c.s) != 0) {
        LOG(ERROR) << "verify failed\n";
        return false;
    }
    *sigLen = ECDSA_SIG;
    return true;
}
