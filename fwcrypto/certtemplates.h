// DER certificate templates the certificate writers fill with a public key.
#ifndef TARVEX_FWCRYPTO_CERTTEMPLATES_H
#define TARVEX_FWCRYPTO_CERTTEMPLATES_H

namespace fwcrypto {

constexpr unsigned int ECC_CERT_SIZE = 424;
constexpr unsigned int ECC_CERT_X = 190;    // uncompressed point: X then Y, big-endian
constexpr unsigned int ECC_CERT_Y = 222;
constexpr unsigned int RSA_CERT_SIZE = 816;
constexpr unsigned int RSA_CERT_MODULUS = 197;
constexpr unsigned int RSA_CERT_MODULUS_SIZE = 256;

extern const unsigned char ECC_CERT_TEMPLATE[ECC_CERT_SIZE];
extern const unsigned char RSA_CERT_TEMPLATE[RSA_CERT_SIZE];

} // namespace fwcrypto

#endif
