#pragma once
// Inputs of the signing tool made the way mintkey writes them (RSA keys by openssl, P-256
// keys by mbedTLS), plain builds, a runner for the sealkit program, and openssl checks.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fwcrypto/ecies.h"

namespace sealtest {

using Bytes = std::vector<unsigned char>;

inline Bytes readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void writeBytes(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(f.good()) << path;
}

inline void writeText(const std::string& path, const std::string& s)
{
    writeBytes(path, Bytes(s.begin(), s.end()));
}

inline bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Exit status of a shell command (-1 when it did not end normally).
inline int shell(const std::string& cmd)
{
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline Bytes reversed(Bytes b)
{
    return Bytes(b.rbegin(), b.rend());
}

inline Bytes slice(const Bytes& b, size_t at, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

inline uint32_t le32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// ---- openssl, independent of the code under test

const Bytes kP256Oid = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// SEC1 private key DER for a 32-byte big-endian scalar.
inline Bytes ecPrivateDer(const Bytes& dBe)
{
    Bytes der = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
    der.insert(der.end(), dBe.begin(), dBe.end());
    der.push_back(0xa0);
    der.push_back(0x0a);
    der.insert(der.end(), kP256Oid.begin(), kP256Oid.end());
    return der;
}

// SubjectPublicKeyInfo DER of an uncompressed P-256 point (0x04, X, Y big-endian).
inline Bytes ecPublicDer(const Bytes& point)
{
    Bytes der = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
    der.insert(der.end(), kP256Oid.begin(), kP256Oid.end());
    der.insert(der.end(), {0x03, 0x42, 0x00});
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

// The uncompressed point d*G as openssl computes it.
inline Bytes opensslPublicPoint(const std::string& dir, const Bytes& dBe)
{
    writeBytes(dir + "/ossl_k.der", ecPrivateDer(dBe));
    EXPECT_EQ(shell("openssl ec -inform DER -in " + quote(dir + "/ossl_k.der") + " -pubout -outform DER -out " +
                    quote(dir + "/ossl_p.der") + " 2>/dev/null"),
              0);
    const Bytes spki = readBytes(dir + "/ossl_p.der");
    return spki.size() == 91 ? slice(spki, 26, 65) : Bytes();
}

// x of d*P as openssl's key agreement gives it (32 bytes big-endian).
inline Bytes opensslDerive(const std::string& dir, const Bytes& dBe, const Bytes& peerPoint)
{
    writeBytes(dir + "/ossl_k.der", ecPrivateDer(dBe));
    writeBytes(dir + "/ossl_peer.der", ecPublicDer(peerPoint));
    EXPECT_EQ(shell("openssl pkeyutl -derive -inkey " + quote(dir + "/ossl_k.der") + " -keyform DER -peerkey " +
                    quote(dir + "/ossl_peer.der") + " -peerform DER -out " + quote(dir + "/ossl_s.bin") +
                    " 2>/dev/null"),
              0);
    return readBytes(dir + "/ossl_s.bin");
}

inline Bytes derInteger(const Bytes& be)
{
    size_t i = 0;
    while (i + 1 < be.size() && be[i] == 0)
        ++i;
    Bytes v(be.begin() + static_cast<long>(i), be.end());
    if (v[0] & 0x80)
        v.insert(v.begin(), 0);
    Bytes out = {0x02, static_cast<unsigned char>(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// r || s (32 bytes each) as the DER signature openssl reads.
inline Bytes ecdsaDer(const Bytes& rs)
{
    Bytes r = derInteger(slice(rs, 0, 32));
    Bytes s = derInteger(slice(rs, 32, 32));
    Bytes out = {0x30, static_cast<unsigned char>(r.size() + s.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// openssl dgst -verify with a DER public key; extra holds -sigopt options.
inline bool opensslVerify(const std::string& dir, const Bytes& data, const Bytes& sig, const std::string& pubDer,
                          const std::string& extra)
{
    writeBytes(dir + "/ossl_data.bin", data);
    writeBytes(dir + "/ossl_sig.bin", sig);
    return shell("openssl dgst -sha256 -keyform DER -verify " + quote(pubDer) + " " + extra + " -signature " +
                 quote(dir + "/ossl_sig.bin") + " " + quote(dir + "/ossl_data.bin") + " >/dev/null 2>&1") == 0;
}

// ---- key material in mintkey's file formats

struct RsaKeys {
    std::string priv;  // DER PKCS#1 RSAPrivateKey
    std::string pub;   // DER SubjectPublicKeyInfo
};

inline RsaKeys makeRsaKeys(const std::string& dir)
{
    RsaKeys k{dir + "/rsa_sign.key", dir + "/rsa_sign_pub.key"};
    const std::string pem = quote(dir + "/rsa.pem");
    EXPECT_EQ(shell("openssl genrsa -out " + pem + " 2048 2>/dev/null"), 0);
    EXPECT_EQ(shell("openssl rsa -in " + pem + " -outform DER -traditional -out " + quote(k.priv) + " 2>/dev/null"), 0);
    EXPECT_EQ(shell("openssl rsa -in " + pem + " -pubout -outform DER -out " + quote(k.pub) + " 2>/dev/null"), 0);
    return k;
}

// RSA-2048 generation takes a while: one key pair per test program.
inline const RsaKeys& sharedRsaKeys()
{
    static QTemporaryDir dir;
    static const RsaKeys keys = makeRsaKeys(dir.path().toStdString());
    return keys;
}

struct EcKeys {
    Bytes d;      // big-endian, minimal length (sign.key)
    Bytes point;  // 0x04, X, Y (sign_pub.key)
};

// A P-256 key pair; with leadingZero the scalar's top byte is zero, so sign.key has 31 bytes.
inline EcKeys makeEcKeys(bool leadingZero = false)
{
    mbedtls_entropy_context ent;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&ent);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &ent, nullptr, 0);
    mbedtls_ecp_group grp;
    mbedtls_mpi d;
    mbedtls_ecp_point Q;
    mbedtls_ecp_group_init(&grp);
    mbedtls_mpi_init(&d);
    mbedtls_ecp_point_init(&Q);
    mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
    EcKeys k;
    do {
        mbedtls_ecp_gen_keypair(&grp, &d, &Q, mbedtls_ctr_drbg_random, &drbg);
        if (leadingZero) {
            unsigned char b[32];
            mbedtls_ctr_drbg_random(&drbg, b, sizeof b);
            b[0] = 0;
            b[1] |= 1;
            mbedtls_mpi_read_binary(&d, b, sizeof b);
            mbedtls_ecp_mul(&grp, &Q, &d, &grp.G, mbedtls_ctr_drbg_random, &drbg);
        }
    } while (leadingZero != (mbedtls_mpi_size(&d) < 32));
    k.d.resize(mbedtls_mpi_size(&d));
    mbedtls_mpi_write_binary(&d, k.d.data(), k.d.size());
    unsigned char pt[65];
    size_t n = 0;
    mbedtls_ecp_point_write_binary(&grp, &Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &n, pt, sizeof pt);
    k.point.assign(pt, pt + n);
    mbedtls_ecp_point_free(&Q);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&grp);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&ent);
    return k;
}

// Eight 16-bit values as 32-bit little-endian words, as mintkey draws its keys.
inline Bytes mintkeyStyleKey(uint16_t seed)
{
    Bytes k(32, 0);
    for (int i = 0; i < 8; ++i) {
        const uint16_t v = static_cast<uint16_t>(seed * (i + 3) + 0x1357 * i + 1);
        k[4 * i] = v & 0xFF;
        k[4 * i + 1] = v >> 8;
    }
    return k;
}

// product.json as mintkey's default stream writer lays it out.
inline std::string productJson(int id, const std::string& name, int signType)
{
    return "{\n\t\"product_id\" : " + std::to_string(id) + ",\n\t\"product_name\" : \"" + name +
           "\",\n\t\"sign_type\" : " + std::to_string(signType) + "\n}";
}

// The ECIES body decrypted with a shared x coordinate (big-endian) as the device does it:
// PRESENT-128 keyed by the four low words of x in reverse word order, counting bytes from
// counterStart, four keystream bytes per block.
inline Bytes presentCtrDecrypt(const Bytes& cipher, const Bytes& sharedXBe, uint32_t counterStart)
{
    const Bytes s = reversed(sharedXBe);  // little-endian
    unsigned char key[16];
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            key[4 * w + b] = s[4 * (3 - w) + b];
    Bytes plain(cipher.size());
    for (size_t j = 0; j < cipher.size(); j += 4) {
        const uint32_t ctr = counterStart + static_cast<uint32_t>(j);
        unsigned char in[8] = {static_cast<unsigned char>(ctr), static_cast<unsigned char>(ctr >> 8),
                               static_cast<unsigned char>(ctr >> 16), static_cast<unsigned char>(ctr >> 24), 0, 0, 0, 0};
        unsigned char e[8];
        Present128_Encrypt64(key, in, e);
        for (size_t b = 0; b < 4 && j + b < cipher.size(); ++b)
            plain[j + b] = cipher[j + b] ^ e[3 - b];
    }
    return plain;
}

inline Bytes rsaModulus(const std::string& dir, const std::string& pubDer)
{
    const std::string out = dir + "/ossl_modulus.txt";
    EXPECT_EQ(shell("openssl rsa -pubin -inform DER -in " + quote(pubDer) + " -modulus -noout > " + quote(out)), 0);
    std::string text = readText(out);
    text = text.substr(text.find('=') + 1);
    Bytes m;
    for (size_t i = 0; i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); i += 2)
        m.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return m;
}

// What a secure image must hold, checked against the after-build input it came from.
struct ImageExpectation {
    std::string dir;        // scratch folder for openssl
    bool sign = true;       // "sign", else "encryptandsign"
    bool ecdsa = false;
    Bytes k;                // the random number used, little-endian
    Bytes firmwareKey;      // firmware.key, a little-endian scalar
    std::string publicKey;  // sign_pub.key: DER (RSA) or the 65-byte point (ECDSA)
    uint32_t counterStart = 0;
    int productId = -1;     // -1: not checked
};

inline void expectSecureImage(const ImageExpectation& x, const Bytes& image, const Bytes& after)
{
    const size_t S = after.size();
    const size_t L = S - 48;
    ASSERT_EQ(image.size(), S + 856);
    EXPECT_EQ(le32(image, S), 0xDEADBEEFu);
    EXPECT_EQ(slice(image, image.size() - 904, 48), slice(after, L, 48));
    EXPECT_EQ(image[L + 52] | image[L + 53] << 8, 8);
    if (x.productId >= 0) {
        EXPECT_EQ(image[L + 54] | image[L + 55] << 8, x.productId);
    }

    const Bytes signTag = {'S', 'I', 'G', 'N', 0, 0, 0, 0};
    EXPECT_EQ(slice(image, L + 120, 8), x.sign ? signTag : Bytes(8, 0));
    const Bytes R = slice(image, L + 56, 64);
    if (x.sign && x.ecdsa) {
        EXPECT_EQ(R, Bytes(64, 0));
    } else if (!x.k.empty()) {
        // R = k*G, x then y, each little-endian.
        const Bytes point = opensslPublicPoint(x.dir, reversed(x.k));
        ASSERT_EQ(point.size(), 65u);
        Bytes expected = reversed(slice(point, 1, 32));
        const Bytes y = reversed(slice(point, 33, 32));
        expected.insert(expected.end(), y.begin(), y.end());
        EXPECT_EQ(R, expected);
    }

    const Bytes body = slice(image, 0, L);
    if (x.sign) {
        EXPECT_EQ(body, slice(after, 0, L));
    } else {
        EXPECT_NE(body, slice(after, 0, L));
        // The device side: shared x = firmware key * R, counter from load - base.
        Bytes rPoint = {0x04};
        const Bytes rx = reversed(slice(R, 0, 32));
        const Bytes ry = reversed(slice(R, 32, 32));
        rPoint.insert(rPoint.end(), rx.begin(), rx.end());
        rPoint.insert(rPoint.end(), ry.begin(), ry.end());
        const Bytes shared = opensslDerive(x.dir, reversed(x.firmwareKey), rPoint);
        ASSERT_EQ(shared.size(), 32u);
        EXPECT_EQ(presentCtrDecrypt(body, shared, x.counterStart), slice(after, 0, L));
    }

    const Bytes signedPart = slice(image, 0, L + 648);
    const Bytes keyArea = slice(image, L + 128, 520);
    if (x.ecdsa) {
        const Bytes point = readBytes(x.publicKey);
        ASSERT_EQ(point.size(), 65u);
        EXPECT_EQ(slice(keyArea, 0, 65), point);
        EXPECT_EQ(slice(keyArea, 65, 520 - 65), Bytes(520 - 65, 0));
        EXPECT_EQ(slice(image, L + 648 + 64, 192), Bytes(192, 0));
        writeBytes(x.dir + "/ossl_ecpub.der", ecPublicDer(point));
        EXPECT_TRUE(opensslVerify(x.dir, signedPart, ecdsaDer(slice(image, L + 648, 64)), x.dir + "/ossl_ecpub.der", ""));
    } else {
        EXPECT_EQ(reversed(slice(keyArea, 0, 256)), rsaModulus(x.dir, x.publicKey));
        EXPECT_EQ(slice(keyArea, 256, 4), Bytes({0x01, 0x00, 0x01, 0x00}));
        EXPECT_TRUE(opensslVerify(x.dir, signedPart, reversed(slice(image, L + 648, 256)), x.publicKey,
                                  "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"));
    }
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the sealkit program in dir with the given (unquoted) arguments.
inline RunResult runSealkit(const std::string& dir, const std::vector<std::string>& args,
                            const std::string& program = SEALKIT_BIN)
{
    std::string cmd = "cd " + quote(dir) + " && " + quote(program);
    for (const std::string& a : args)
        cmd += " " + quote(a);
    cmd += " >" + quote(dir + "/run.out") + " 2>" + quote(dir + "/run.err");
    RunResult r;
    r.status = shell(cmd);
    r.out = readText(dir + "/run.out");
    r.err = readText(dir + "/run.err");
    return r;
}

}  // namespace sealtest
