// The secure image as the sealkit program writes it, for each operation and signature
// type, checked with openssl: layout, signature, the ephemeral point and the decrypted body.
#include <QTemporaryDir>

#include "sealkitfixture.h"
#include "tests/fileoperate/testsupport.h"

using namespace sealtest;

namespace {

constexpr uint32_t kLoad = 0x01004000;
constexpr uint32_t kBase = 0x01000000;
constexpr int kProductId = 0x2A5C;

class SecureImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path().toStdString();
        ec = makeEcKeys();
        writeBytes(dir + "/ec_sign.key", ec.d);
        writeBytes(dir + "/ec_sign_pub.key", ec.point);
        writeBytes(dir + "/ec_pub.der", ecPublicDer(ec.point));
        fwKey = mintkeyStyleKey(0x4D21);
        writeBytes(dir + "/firmware.key", fwKey);
        for (int i = 0; i < 32; ++i)
            k.push_back(static_cast<unsigned char>(0x11 + 7 * i));
        k[31] = 0x3C;  // below the group order
        writeBytes(dir + "/rand.bin", k);
        writeText(dir + "/product_rsa.json", productJson(kProductId, "demo", 0));
        writeText(dir + "/product_ecdsa.json", productJson(kProductId, "demo", 1));
    }

    // A plain build whose boot option names the signature type (0 RSA, 1 ECDSA).
    std::string build(const std::string& name, bool ecdsa, int size = 3000)
    {
        const QByteArray b = makeBuild(size, kLoad, kLoad + 0x100, 0, 0, ecdsa ? 1 : 0);
        writeBytes(dir + "/" + name, Bytes(b.begin(), b.end()));
        return dir + "/" + name;
    }

    std::vector<std::string> args(const std::string& op, bool ecdsa, const std::string& firmware,
                                  const std::string& output)
    {
        return {"--operation=" + op,
                "--firmware_key=" + dir + "/firmware.key",
                "--signature_key=" + (ecdsa ? dir + "/ec_sign.key" : rsa->priv),
                "--signature_pub_key=" + (ecdsa ? dir + "/ec_sign_pub.key" : rsa->pub),
                "--product_json_path=" + dir + (ecdsa ? "/product_ecdsa.json" : "/product_rsa.json"),
                "-r", dir + "/rand.bin", "-f", firmware, "-o", output,
                "-a", "0x01000000", "-z", "1024", "-t", "4"};
    }

    const RsaKeys* rsa = &sharedRsaKeys();
    QTemporaryDir tmp;
    std::string dir;
    EcKeys ec;
    Bytes fwKey;
    Bytes k;
};

TEST_F(SecureImage, EachOperationAndSignatureType)
{
    struct Case {
        const char* op;
        bool ecdsa;
    } cases[] = {{"sign", false}, {"encryptandsign", false}, {"sign", true}, {"encryptandsign", true}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.op) + (c.ecdsa ? "_ecdsa" : "_rsa");
        SCOPED_TRACE(name);
        const std::string out = dir + "/" + name + "_secure.bin";
        const RunResult r = runSealkit(dir, args(c.op, c.ecdsa, build(name + ".bin", c.ecdsa), out));
        ASSERT_EQ(r.status, 0) << r.err;

        const Bytes after = readBytes(dir + "/" + name + "_fw.bin");
        const Bytes image = readBytes(out);
        ASSERT_EQ(after.size(), 3008u + 48u);
        const size_t L = after.size() - 48;
        ImageExpectation x;
        x.dir = dir;
        x.sign = std::string(c.op) == "sign";
        x.ecdsa = c.ecdsa;
        x.k = k;
        x.firmwareKey = fwKey;
        x.publicKey = c.ecdsa ? dir + "/ec_sign_pub.key" : rsa->pub;
        x.counterStart = kLoad - kBase;
        x.productId = kProductId;
        expectSecureImage(x, image, after);
        if (!c.ecdsa) {
            // One changed body byte and the signature no longer holds.
            Bytes tampered = slice(image, 0, L + 648);
            tampered[17] ^= 1;
            EXPECT_FALSE(opensslVerify(dir, tampered, reversed(slice(image, L + 648, 256)), rsa->pub,
                                       "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"));
        }
    }
}

TEST_F(SecureImage, SameRandomNumberGivesSameCiphertextButFreshSignatures)
{
    const std::string fw = build("fw.bin", false);
    ASSERT_EQ(runSealkit(dir, args("encryptandsign", false, fw, dir + "/a.bin")).status, 0);
    ASSERT_EQ(runSealkit(dir, args("encryptandsign", false, fw, dir + "/b.bin")).status, 0);
    const Bytes a = readBytes(dir + "/a.bin");
    const Bytes b = readBytes(dir + "/b.bin");
    ASSERT_EQ(a.size(), b.size());
    const size_t sigAt = a.size() - 256;
    EXPECT_EQ(slice(a, 0, sigAt), slice(b, 0, sigAt));
    EXPECT_NE(slice(a, sigAt, 256), slice(b, sigAt, 256));
}

TEST_F(SecureImage, WithoutRandomNumberEachRunDrawsItsOwn)
{
    const std::string fw = build("fw.bin", true);
    std::vector<std::string> a1 = args("encryptandsign", true, fw, dir + "/a.bin");
    a1.erase(a1.begin() + 5, a1.begin() + 7);  // no -r
    std::vector<std::string> a2 = a1;
    a2[a2.size() - 7] = dir + "/b.bin";
    a1.insert(a1.end(), {"-n", dir + "/ra.bin"});
    a2.insert(a2.end(), {"-n", dir + "/rb.bin"});
    ASSERT_EQ(runSealkit(dir, a1).status, 0);
    ASSERT_EQ(runSealkit(dir, a2).status, 0);
    const Bytes ra = readBytes(dir + "/ra.bin");
    const Bytes rb = readBytes(dir + "/rb.bin");
    ASSERT_EQ(ra.size(), 32u);
    EXPECT_NE(ra, rb);  // same second, still different: not a time-seeded generator
    // The saved number is the one the image used: R = k*G.
    const Bytes point = opensslPublicPoint(dir, reversed(ra));
    const Bytes image = readBytes(dir + "/a.bin");
    EXPECT_EQ(slice(image, image.size() - 904 + 56, 32), reversed(slice(point, 1, 32)));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/ra.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecureImage, ShortPrivateScalarSignsLikeAnyOther)
{
    // mintkey writes d in its minimal length: 31 bytes when its top byte is zero.
    ec = makeEcKeys(true);
    ASSERT_EQ(ec.d.size(), 31u);
    writeBytes(dir + "/ec_sign.key", ec.d);
    writeBytes(dir + "/ec_sign_pub.key", ec.point);
    writeBytes(dir + "/ec_pub.der", ecPublicDer(ec.point));
    ASSERT_EQ(runSealkit(dir, args("sign", true, build("fw.bin", true), dir + "/out.bin")).status, 0);
    const Bytes image = readBytes(dir + "/out.bin");
    const size_t L = image.size() - 904;
    EXPECT_TRUE(opensslVerify(dir, slice(image, 0, L + 648), ecdsaDer(slice(image, L + 648, 64)),
                              dir + "/ec_pub.der", ""));
}

TEST_F(SecureImage, HexInputGivesTheSameBodyAsTheFlatBuild)
{
    const std::string flat = build("app.bin", true);
    ASSERT_EQ(shell("objcopy -I binary -O ihex --change-addresses 0x01004000 " + quote(flat) + " " +
                    quote(dir + "/app.hex")),
              0);
    ASSERT_EQ(std::rename(flat.c_str(), (dir + "/flat.bin").c_str()), 0);
    const RunResult viaHex = runSealkit(dir, args("sign", true, dir + "/app.hex", dir + "/h.bin"));
    ASSERT_EQ(viaHex.status, 0) << viaHex.err;
    EXPECT_FALSE(exists(dir + "/app.hex_temp.bin"));
    ASSERT_EQ(runSealkit(dir, args("sign", true, dir + "/flat.bin", dir + "/b.bin")).status, 0);
    const Bytes h = readBytes(dir + "/h.bin");
    const Bytes b = readBytes(dir + "/b.bin");
    ASSERT_EQ(h.size(), b.size());
    const size_t L = h.size() - 904;
    // Body and header agree; only the record's comment (the file's base name) differs.
    EXPECT_EQ(slice(h, 0, L + 28), slice(b, 0, L + 28));
    EXPECT_EQ(slice(h, L + 40, 608), slice(b, L + 40, 608));
}

}  // namespace
