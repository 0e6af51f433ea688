// The chain as users run it: mintkey makes a product's keys and product.json, sealkit
// turns a build into a secure image with them.
#include <QTemporaryDir>

#include "sealkitfixture.h"
#include "tests/fileoperate/testsupport.h"

using namespace sealtest;

namespace {

// Mintkey first makes an RSA key set (sign_type 0) and an ECDSA one (sign_type 1), each in its own
// folder. Each operation then runs with each set, and every output is checked against an image
// rebuilt from the same keys and random bytes.
TEST(Chain, MintkeyOutputsSignAndEncrypt)
{
    struct Case {
        const char* op;
        bool ecdsa;
    } cases[] = {{"sign", false}, {"encryptandsign", false}, {"sign", true}, {"encryptandsign", true}};
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    // The fixed 32-byte random file is passed with -r and also handed to the expectation, so the
    // encryption can be recomputed.
    Bytes k(32, 0x5A);
    k[31] = 0x0F;
    writeBytes(dir + "/rand.bin", k);
    for (bool ecdsa : {false, true}) {
        const std::string keys = ecdsa ? "keys_ecdsa" : "keys_rsa";
        writeText(dir + "/" + keys + ".json", std::string("{\"product_name\" : \"chain\", \"product_id\" : 4660, ") +
                                                 "\"security_enable\" : true, \"swd_enable\" : false, " +
                                                 "\"sign_type\" : " + (ecdsa ? "1" : "0") + "}");
        const RunResult m = runSealkit(dir, {"-a", keys + ".json", "-o", keys}, MINTKEY_BIN);
        ASSERT_EQ(m.status, 0) << m.out << m.err;
    }
    for (const Case& c : cases) {
        const std::string name = std::string(c.op) + (c.ecdsa ? "_ecdsa" : "_rsa");
        SCOPED_TRACE(name);
        const std::string keys = dir + (c.ecdsa ? "/keys_ecdsa" : "/keys_rsa");
        // The build's last argument follows the key type, 1 for ECDSA and 0 for RSA.
        const QByteArray b = makeBuild(5000, 0x01010000, 0x01010100, 0, 0, c.ecdsa ? 1 : 0);
        writeBytes(dir + "/" + name + ".bin", Bytes(b.begin(), b.end()));
        const RunResult r = runSealkit(
            dir, {std::string("--operation=") + c.op, "--firmware_key=" + keys + "/firmware.key",
                  "--signature_key=" + keys + "/sign.key", "--signature_pub_key=" + keys + "/sign_pub.key",
                  "--product_json_path=" + keys + "/product.json", "-r", "rand.bin", "-f", name + ".bin", "-o",
                  "out/" + name + ".bin", "-a", "0x01000000", "-z", "1024", "-t", "5"});
        ASSERT_EQ(r.status, 0) << r.err;
        ImageExpectation x;
        x.dir = dir;
        x.sign = std::string(c.op) == "sign";
        x.ecdsa = c.ecdsa;
        x.k = k;
        x.firmwareKey = readBytes(keys + "/firmware.key");
        x.publicKey = keys + "/sign_pub.key";
        x.counterStart = 0x10000;
        x.productId = 4660;
        // The sealkit output is compared with the _fw.bin file left beside the input. The
        // comparison uses the minted firmware key, the public key, the product id 4660 and a
        // counter starting at 0x10000.
        expectSecureImage(x, readBytes(dir + "/out/" + name + ".bin"), readBytes(dir + "/" + name + "_fw.bin"));
    }
}

}  // namespace
