// CTR-DRBG seeded from the system entropy source, freed with its owner.
#ifndef TARVEX_FWCRYPTO_DRBG_H
#define TARVEX_FWCRYPTO_DRBG_H

#include <cstddef>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

namespace fwcrypto {

class SeededDrbg {
public:
    SeededDrbg()
    {
        mbedtls_entropy_init(&m_entropy);
        mbedtls_ctr_drbg_init(&m_drbg);
    }
    ~SeededDrbg()
    {
        mbedtls_ctr_drbg_free(&m_drbg);
        mbedtls_entropy_free(&m_entropy);
    }
    SeededDrbg(const SeededDrbg&) = delete;
    SeededDrbg& operator=(const SeededDrbg&) = delete;

    // 0 or the mbedTLS code of the seeding.
    int seed(const char* personalisation, size_t len)
    {
        return mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy,
                                     reinterpret_cast<const unsigned char*>(personalisation), len);
    }
    mbedtls_ctr_drbg_context* context() { return &m_drbg; }

private:
    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
};

} // namespace fwcrypto

#endif
