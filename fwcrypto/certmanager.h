// Signature key generation and the certificate writers that put a public key
// into a fixed DER certificate template.
#ifndef TARVEX_FWCRYPTO_CERTMANAGER_H
#define TARVEX_FWCRYPTO_CERTMANAGER_H

#include <cstddef>
#include <cstdint>

#include <mbedtls/pk.h>

// mbedTLS key-type numbers.
constexpr int CERT_KEY_RSA = MBEDTLS_PK_RSA;
constexpr int CERT_KEY_ECC = MBEDTLS_PK_ECKEY;

// Initialises key and makes an RSA-2048 (exponent 65537) or P-256 key in it.
// Failures are printed; the result is 0 or the negative code of the step
// that failed (-1 for a type without a generator). The caller frees key.
int cert_manager_gen_key(int type, mbedtls_pk_context* key);

// Writes a time backwards from *p as mbedTLS's certificate writer does:
// UTCTime for years 2000..2049 written "20YY...", GeneralizedTime otherwise.
// Bytes written or a negative ASN.1 writer code.
int cert_manager_x509_write_time(unsigned char** p, unsigned char* start, const char* t,
                                 size_t size);

// pubKey: X then Y, 32 bytes little-endian each. out holds 424 bytes.
// 0, 1 for a null output, -2 for a null key.
int cert_manager_gen_ecc_cert(const unsigned char* pubKey, int unused, unsigned char* out,
                              uint64_t* outLen);
// modulus: 256 bytes little-endian. out holds 816 bytes. 0, 1 for a null
// output, -2 for a null modulus or a length other than 256.
int cert_manager_gen_rsa_cert(const unsigned char* modulus, int len, unsigned char* out,
                              uint64_t* outLen);
// Type 1 to the RSA writer, type 2 to the ECC writer; 0 and nothing written
// for any other type.
int cert_manager_gen_cert(int type, const unsigned char* key, int len, unsigned char* out,
                          uint64_t* outLen);

#endif
