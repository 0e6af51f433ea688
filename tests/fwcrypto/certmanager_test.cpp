/*
 * Exercises the certificate manager against mbedtls and the openssl command line: keys it
 * generates are checked by openssl, times are written backwards into a buffer as DER, and
 * certificate templates filled with a raw public key are parsed by mbedtls and read back by
 * openssl. Keys and coordinates cross the interface little-endian, while DER and openssl use
 * big-endian, so each test reverses bytes at that boundary. Tests that shell out need openssl on
 * the path and use their own temporary folder.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include "fwcrypto/certmanager.h"
#include "testutil.h"

using fwtest::Bytes;
using fwtest::fromHex;
using fwtest::reversed;
using fwtest::toHex;

namespace {

bool parsesAsCertificate(const Bytes& der)
{
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    // mbedtls returns 0 only when the buffer parses as a certificate.
    const int ret = mbedtls_x509_crt_parse_der(&crt, der.data(), der.size());
    mbedtls_x509_crt_free(&crt);
    return ret == 0;
}

std::string opensslOut(const std::string& cmd)
{
    std::string out;
    // EXPECT rather than ASSERT, so the caller still gets whatever the command printed, and the
    // failure message shows it.
    EXPECT_EQ(fwtest::run(cmd, &out), 0) << out;
    return out;
}

} // namespace

TEST(CertKey, UnsupportedTypesAreReportedAndFail)
{
    mbedtls_pk_context pk;
    testing::internal::CaptureStdout();
    // Type 3 is refused with -1 and a fixed message on stdout.
    EXPECT_EQ(cert_manager_gen_key(3, &pk), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " failed\n  !  key type not supported\n");
    mbedtls_pk_free(&pk);

    testing::internal::CaptureStdout();
    // Type 0 reaches mbedtls_pk_setup, whose negative code is passed back; the printed line starts
    // with that code in hex and goes on with a " - " part.
    EXPECT_LT(cert_manager_gen_key(0, &pk), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind(" failed\n  !  mbedtls_pk_setup returned -0x", 0), 0u) << printed;
    EXPECT_NE(printed.find(" - "), std::string::npos);
    mbedtls_pk_free(&pk);
}

TEST(CertKey, CurveKeyIsAValidP256Key)
{
    mbedtls_pk_context pk;
    testing::internal::CaptureStdout();
    ASSERT_EQ(cert_manager_gen_key(CERT_KEY_ECC, &pk), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(mbedtls_pk_get_type(&pk), MBEDTLS_PK_ECKEY);
    EXPECT_EQ(mbedtls_pk_ec(pk)->grp.id, MBEDTLS_ECP_DP_SECP256R1);

    Bytes buf(2000);
    // mbedtls_pk_write_key_der writes at the end of the buffer and returns the length, so the key
    // is the last n bytes.
    const int n = mbedtls_pk_write_key_der(&pk, buf.data(), buf.size());
    ASSERT_GT(n, 0);
    fwtest::TempDir dir;
    ASSERT_TRUE(fwtest::writeFile(dir.file("k.der"), buf.data() + buf.size() - n, n));
    EXPECT_NE(opensslOut("openssl pkey -inform DER -in " + dir.file("k.der") + " -check -noout")
                  .find("valid"),
              std::string::npos);
    mbedtls_pk_free(&pk);
}

TEST(CertTime, UtcBefore2050GeneralizedFrom2050)
{
    struct Case {
        const char* text;
        int written;
        const char* der;
    };
    // Each case gives the time text, the byte count the writer should report and the expected DER
    // bytes; only the 2049 time is expected in the 15-byte form, while 2050 and 1999 both take 17.
    const Case cases[] = {
        {"20491231235959Z", 15, "170d" "343931323331323335393539 5a"},
        {"20500101000000Z", 17, "180f" "3230353030313031303030303030 5a"},
        {"19991231235959Z", 17, "180f" "3139393931323331323335393539 5a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char buf[32];
        // The writer moves p backwards from the end of buf, so its output is the bytes just before
        // the old end.
        unsigned char* p = buf + sizeof(buf);
        EXPECT_EQ(cert_manager_x509_write_time(&p, buf, c.text, strlen(c.text)), c.written);
        EXPECT_EQ(p, buf + sizeof(buf) - c.written);
        EXPECT_EQ(toHex(p, c.written), toHex(fromHex(c.der)));
    }
    unsigned char small[8];
    unsigned char* p = small + sizeof(small);
    // Eight bytes cannot hold the 15 needed, so the writer reports MBEDTLS_ERR_ASN1_BUF_TOO_SMALL.
    EXPECT_EQ(cert_manager_x509_write_time(&p, small, "20491231235959Z", 15),
              MBEDTLS_ERR_ASN1_BUF_TOO_SMALL);
}

TEST(CertWriters, EccCertificateCarriesThePoint)
{
    // A point from openssl, put into the template and read back by openssl.
    fwtest::TempDir dir;
    ASSERT_EQ(fwtest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir.file("k.pem")), 0);
    ASSERT_EQ(fwtest::run("openssl pkey -in " + dir.file("k.pem") + " -pubout -outform DER -out " + dir.file("pub.der")), 0);
    const Bytes spki = fwtest::readFile(dir.file("pub.der"));
    ASSERT_EQ(spki.size(), 91u);
    // The 91-byte DER public key ends with the 64 coordinate bytes, X at 27 to 58 and Y at 59 to
    // 90; each is reversed to little-endian, and X is followed by Y as the writer takes them.
    Bytes key = reversed(Bytes(spki.begin() + 27, spki.begin() + 59));
    const Bytes y = reversed(Bytes(spki.begin() + 59, spki.end()));
    key.insert(key.end(), y.begin(), y.end());

    // Eight guard bytes of 0xEE behind the 424-byte certificate show that the writer stops at the
    // length it reports.
    Bytes cert(424 + 8, 0xEE);
    uint64_t len = 0;
    ASSERT_EQ(cert_manager_gen_ecc_cert(key.data(), 0, cert.data(), &len), 0);
    ASSERT_EQ(len, 424u);
    EXPECT_EQ(cert[424], 0xEE);
    cert.resize(424);
    EXPECT_TRUE(parsesAsCertificate(cert));
    ASSERT_TRUE(fwtest::writeFile(dir.file("cert.der"), cert));
    EXPECT_EQ(opensslOut("openssl x509 -inform DER -in " + dir.file("cert.der") + " -noout -pubkey"),
              opensslOut("openssl pkey -in " + dir.file("k.pem") + " -pubout"));
    const std::string text = opensslOut("openssl x509 -inform DER -in " + dir.file("cert.der") +
                                        " -noout -serial -issuer -subject -dates");
    // The serial and the end date come from the template, not from the key.
    EXPECT_NE(text.find("serial=FF"), std::string::npos) << text;
    EXPECT_NE(text.find("Dec 31 23:59:59 2098 GMT"), std::string::npos) << text;

    // Little-endian 1 lands as big-endian 1 at bytes 190 to 221.
    Bytes one(64, 0);
    one[0] = 1;
    ASSERT_EQ(cert_manager_gen_ecc_cert(one.data(), 0, cert.data(), &len), 0);
    Bytes expectX(32, 0);
    expectX[31] = 1;
    EXPECT_EQ(Bytes(cert.begin() + 190, cert.begin() + 222), expectX);
    // Y is zero, so bytes 222 to 253 must all be zero.
    EXPECT_EQ(Bytes(cert.begin() + 222, cert.begin() + 254), Bytes(32, 0));
}

TEST(CertWriters, RsaCertificateCarriesTheModulus)
{
    fwtest::TempDir dir;
    ASSERT_EQ(fwtest::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir.file("k.pem")), 0);
    const std::string modText = opensslOut("openssl rsa -in " + dir.file("k.pem") + " -noout -modulus");
    // substr(8) drops the "Modulus=" label; the hex is then reversed to the little-endian form the
    // writer takes.
    const Bytes modulusLe = reversed(fromHex(modText.substr(8)));
    ASSERT_EQ(modulusLe.size(), 256u);

    Bytes cert(816, 0);
    uint64_t len = 0;
    ASSERT_EQ(cert_manager_gen_cert(CERT_KEY_RSA, modulusLe.data(), 256, cert.data(), &len), 0);
    ASSERT_EQ(len, 816u);
    EXPECT_TRUE(parsesAsCertificate(cert));
    ASSERT_TRUE(fwtest::writeFile(dir.file("cert.der"), cert));
    // openssl prints the modulus the same way for the certificate as for the key, so equal text
    // means the modulus landed intact.
    EXPECT_EQ(opensslOut("openssl x509 -inform DER -in " + dir.file("cert.der") + " -noout -modulus"), modText);
}

TEST(CertWriters, RefusalsWriteNothing)
{
    const Bytes key(256, 0x42);
    Bytes out(816, 0x77);
    uint64_t len = 99;
    // A null output is refused with 1 by both writers.
    EXPECT_EQ(cert_manager_gen_ecc_cert(key.data(), 0, nullptr, &len), 1);
    EXPECT_EQ(cert_manager_gen_rsa_cert(key.data(), 256, nullptr, &len), 1);
    // The template holds exactly one 256-byte modulus.
    EXPECT_EQ(cert_manager_gen_rsa_cert(key.data(), 255, out.data(), &len), -2);
    EXPECT_EQ(cert_manager_gen_rsa_cert(key.data(), 257, out.data(), &len), -2);
    // Types 0 and 3 reach no writer and return 0, leaving output and length untouched, as the two
    // checks below show.
    EXPECT_EQ(cert_manager_gen_cert(0, key.data(), 256, out.data(), &len), 0);
    EXPECT_EQ(cert_manager_gen_cert(3, key.data(), 256, out.data(), &len), 0);
    EXPECT_EQ(out, Bytes(816, 0x77));
    EXPECT_EQ(len, 99u);
    // Type 2 goes to the ECC writer.
    EXPECT_EQ(cert_manager_gen_cert(CERT_KEY_ECC, key.data(), 64, out.data(), &len), 0);
    EXPECT_EQ(len, 424u);
}
