/*
 * Makes signing keys and certificates for them. Key generation seeds a fresh CTR-DRBG on each call
 * and fills an mbedTLS key context that the caller frees. The certificate writers copy a fixed DER
 * template and write the caller's little-endian public key into it byte-reversed at fixed offsets,
 * with cert_manager_gen_cert choosing the writer by key type. The time writer emits one ASN.1 time
 * element backwards, the way mbedTLS's ASN.1 writers fill a buffer from its end.
 */
#include "fwcrypto/certmanager.h"

#include <cstdio>
#include <cstring>

#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/error.h>
#include <mbedtls/rsa.h>

#include "fwcrypto/certtemplates.h"
#include "fwcrypto/drbg.h"
#include "fwcrypto/firmwarecipher.h"

namespace {

constexpr unsigned int RSA_KEY_BITS = 2048;
constexpr int RSA_EXPONENT = 65537;
constexpr unsigned int ECC_COORD_SIZE = 32;
constexpr size_t ERROR_TEXT_SIZE = 1024;

// Appends mbedTLS's text for code to the step-specific message that each failure path prints
// first.
void printError(int code)
{
    char text[ERROR_TEXT_SIZE];
    mbedtls_strerror(code, text, sizeof(text));
    printf(" - %s\n", text);
}

} // namespace

int cert_manager_gen_key(int type, mbedtls_pk_context* key)
{
    // Initialised before any step can fail, so the caller can free key whichever path returns.
    mbedtls_pk_init(key);
    fwcrypto::SeededDrbg drbg;
    static const char PERSONALISATION[] = "cert_manager_genkey";
    int ret = drbg.seed(PERSONALISATION, sizeof(PERSONALISATION) - 1);
    if (ret != 0) {
        // mbedTLS codes are negative; negating prints them as positive hex, so -0x0034 shows as
        // 0x0034.
        printf(" failed\n  ! mbedtls_ctr_drbg_seed returned -0x%04x\n", static_cast<unsigned>(-ret));
        printError(ret);
        return ret;
    }
    // An unknown type gives a null info and fails here; a type that sets up but matches neither
    // generator below reaches the -1 at the end.
    ret = mbedtls_pk_setup(key, mbedtls_pk_info_from_type(static_cast<mbedtls_pk_type_t>(type)));
    if (ret != 0) {
        printf(" failed\n  !  mbedtls_pk_setup returned -0x%04x", static_cast<unsigned>(-ret));
        printError(ret);
        return ret;
    }
    if (type == CERT_KEY_RSA) {
        ret = mbedtls_rsa_gen_key(mbedtls_pk_rsa(*key), mbedtls_ctr_drbg_random, drbg.context(),
                                  RSA_KEY_BITS, RSA_EXPONENT);
        if (ret != 0) {
            printf(" failed\n  !  mbedtls_rsa_gen_key returned -0x%04x", static_cast<unsigned>(-ret));
            printError(ret);
        }
        return ret;
    }
    if (type == CERT_KEY_ECC) {
        const mbedtls_ecp_curve_info* curve = mbedtls_ecp_curve_info_from_name("secp256r1");
        // A build without P-256 yields no curve info, which is reported as a missing feature
        // instead of being dereferenced.
        ret = curve == nullptr ? MBEDTLS_ERR_ECP_FEATURE_UNAVAILABLE
                               : mbedtls_ecp_gen_key(curve->grp_id, mbedtls_pk_ec(*key),
                                                     mbedtls_ctr_drbg_random, drbg.context());
        if (ret != 0) {
            printf(" failed\n  !  mbedtls_ecp_gen_key returned -0x%04x", static_cast<unsigned>(-ret));
            printError(ret);
        }
        return ret;
    }
    printf(" failed\n  !  key type not supported\n");
    return -1;
}

int cert_manager_x509_write_time(unsigned char** p, unsigned char* start, const char* t, size_t size)
{
    int ret = 0;
    size_t len = 0;
    // Years before 2050 are written as UTCTime, without the century.
    if (size >= 3 && t[0] == '2' && t[1] == '0' && t[2] <= '4') {
        // Content first, then length, then tag: each write moves *p toward start, so the tag ends
        // up first. "20230101000000Z" (15 bytes) writes the 13 bytes after the century, a length
        // byte and the tag, and returns 15; any writer error returns at once through
        // MBEDTLS_ASN1_CHK_ADD.
        MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_raw_buffer(
                                      p, start, reinterpret_cast<const unsigned char*>(t) + 2, size - 2));
        MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(p, start, len));
        MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_UTC_TIME));
    } else {
        MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_raw_buffer(
                                      p, start, reinterpret_cast<const unsigned char*>(t), size));
        MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(p, start, len));
        MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_GENERALIZED_TIME));
    }
    return static_cast<int>(len);
}

int cert_manager_gen_ecc_cert(const unsigned char* pubKey, int, unsigned char* out, uint64_t* outLen)
{
    if (out == nullptr)
        return 1;
    if (pubKey == nullptr || outLen == nullptr)
        return -2;
    memcpy(out, fwcrypto::ECC_CERT_TEMPLATE, fwcrypto::ECC_CERT_SIZE);
    // The input coordinates are little-endian and the certificate holds them big-endian, hence the
    // reversal; X fills bytes 190..221 and Y 222..253, one contiguous point.
    mem_revert_cpy(out + fwcrypto::ECC_CERT_X, pubKey, ECC_COORD_SIZE);
    mem_revert_cpy(out + fwcrypto::ECC_CERT_Y, pubKey + ECC_COORD_SIZE, ECC_COORD_SIZE);
    *outLen = fwcrypto::ECC_CERT_SIZE;
    return 0;
}

int cert_manager_gen_rsa_cert(const unsigned char* modulus, int len, unsigned char* out,
                              uint64_t* outLen)
{
    if (out == nullptr)
        return 1;
    // The template has room for exactly one 2048-bit modulus.
    if (modulus == nullptr || outLen == nullptr ||
        len != static_cast<int>(fwcrypto::RSA_CERT_MODULUS_SIZE))
        return -2;
    memcpy(out, fwcrypto::RSA_CERT_TEMPLATE, fwcrypto::RSA_CERT_SIZE);
    // The length check above makes this write exactly bytes 197..452 of the 816.
    mem_revert_cpy(out + fwcrypto::RSA_CERT_MODULUS, modulus, static_cast<uint32_t>(len));
    *outLen = fwcrypto::RSA_CERT_SIZE;
    return 0;
}

int cert_manager_gen_cert(int type, const unsigned char* key, int len, unsigned char* out,
                          uint64_t* outLen)
{
    if (type == CERT_KEY_RSA)
        return cert_manager_gen_rsa_cert(key, len, out, outLen);
    if (type == CERT_KEY_ECC)
        return cert_manager_gen_ecc_cert(key, len, out, outLen);
    return 0;
}
