// mintkey's product outputs, checked as files against references nobody here wrote:
// openssl for the keys and hashes, a bit-by-bit CRC for the eFuse key image.
#include <algorithm>
#include <csignal>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include "mintkeytest.h"

using namespace mktest;

namespace {

// eFuse key image offsets, as the chip reads them.
constexpr size_t IMAGE_SIZE = 172;
// The image starts with a 4-byte CRC. It is followed by the chip ID (6 bytes), the product ID (2,
// little-endian), the key hash (16) and 16 reserved zero bytes. Four 32-byte keys then run to byte
// 172.
constexpr size_t CHIP_ID = 4;
constexpr size_t PRODUCT_ID = 10;
constexpr size_t KEY_HASH = 12;
constexpr size_t RESERVED = 28;
constexpr size_t ECC_KEY = 44;
constexpr size_t FW_KEY = 76;
constexpr size_t HMAC_KEY = 108;
constexpr size_t DATA_KEY = 140;

// These are the seven files one product run writes; batch copies add numbered images beside them.
const char* const OUTPUT_NAMES[] = {"firmware.key", "sign.key", "sign_pub.key", "Encrypt_key_info.bin",
                                    "Public_key_hash.txt", "Mode_control.bin", "product.json"};

// There is no bounds check: callers must keep at + n within b.
Bytes slice(const Bytes& b, size_t at, size_t n)
{
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// A failing command is recorded as a test failure, but its output is still returned, so the
// caller's own checks run on whatever there is.
std::string opensslOut(const std::string& cmd)
{
    std::string out;
    EXPECT_EQ(shell(cmd, &out), 0) << cmd << "\n" << out;
    return out;
}

// openssl's -r form starts the line with the 64 hex digits of the digest. The loop turns them into
// 32 bytes and stops early on shorter output, which the caller's size check then catches.
Bytes sha256(const std::string& path)
{
    const std::string out = opensslOut("openssl dgst -sha256 -r '" + path + "'");
    Bytes h;
    for (size_t i = 0; i + 1 < 64 && i + 1 < out.size(); i += 2)
        h.push_back(static_cast<unsigned char>(std::stoul(out.substr(i, 2), nullptr, 16)));
    return h;
}

// The image's 16 key-hash bytes are written as "0xHH" joined by commas: 16 × 5 − 1 = 79
// characters, the size expected for Public_key_hash.txt.
std::string hashText(const Bytes& image)
{
    std::string text;
    char pair[8];
    for (size_t i = 0; i < 16; ++i) {
        snprintf(pair, sizeof(pair), "0x%02X,", image[KEY_HASH + i]);
        text += pair;
    }
    text.pop_back();
    return text;
}

// This is the exact product.json text mintkey writes: tab indent, a space on each side of the
// colon, and no final newline.
std::string productJsonText(int id, const std::string& name, int signType)
{
    return "{\n\t\"product_id\" : " + std::to_string(id) + ",\n\t\"product_name\" : \"" + name +
           "\",\n\t\"sign_type\" : " + std::to_string(signType) + "\n}";
}

// Random keys are eight 16-bit values, each in a 32-bit little-endian word.
void expectWordPattern(const Bytes& key, const char* what)
{
    ASSERT_EQ(key.size(), 32u) << what;
    // Bytes 2 and 3 of each little-endian word are its high half, which must be zero.
    for (size_t i = 0; i < 32; i += 4) {
        EXPECT_EQ(key[i + 2], 0) << what << " offset " << i + 2;
        EXPECT_EQ(key[i + 3], 0) << what << " offset " << i + 3;
    }
}

// One finished run and what it wrote.
struct ProductRun {
    // The work folder holds everything the run wrote; dir is its out folder.
    WorkDir wd;
    Result r;
    std::string dir;

    Bytes file(const std::string& name) const { return readFile(dir + "/" + name); }
    Bytes image() const { return file("Encrypt_key_info.bin"); }
};

std::unique_ptr<ProductRun> runProduct(const std::string& members, const std::vector<std::string>& extra)
{
    // The modes 0644 and 0600 are checked exactly, so the umask is fixed here rather than taken
    // from the environment.
    umask(022);
    auto run = std::make_unique<ProductRun>();
    writeText(run->wd.file("p.json"), productJson(members));
    std::vector<std::string> args = {"-a", "p.json", "-o", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    run->r = run->wd.run(args);
    run->dir = run->wd.file("out");
    return run;
}

// The two runs most tests look at, made once.
const ProductRun& product(const std::string& signType)
{
    // Runs are keyed by the parameter string, so each sign type runs mintkey once and every
    // parameterized test reads the same outputs. The runs live until the program ends.
    static std::map<std::string, std::unique_ptr<ProductRun>> runs;
    auto& slot = runs[signType];
    if (!slot)
        slot = runProduct(BASE_MEMBERS, {"-s", signType});
    return *slot;
}

class ProductOutputs : public testing::TestWithParam<const char*> {
protected:
    // Only "ECDSA" selects the ECDSA checks; the same string is passed to -s.
    bool isEcdsa() const { return std::string(GetParam()) == "ECDSA"; }
    const ProductRun& run() const { return product(GetParam()); }
};

TEST_P(ProductOutputs, EveryFileWithItsSizeAndMode)
{
    const ProductRun& p = run();
    ASSERT_EQ(p.r.status, 0) << p.r.err;
    // The RSA run prints its key-block report first, so only the last 13 characters,
    // "successfully\n", are checked for both types. ECDSA prints nothing else.
    EXPECT_EQ(p.r.out.substr(p.r.out.size() - 13), "successfully\n");
    if (isEcdsa()) {
        EXPECT_EQ(p.r.out, "successfully\n");
    }

    std::vector<std::string> names = listDir(p.dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected(std::begin(OUTPUT_NAMES), std::end(OUTPUT_NAMES));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    struct Expect {
        const char* name;
        size_t size;   // 0: checked elsewhere
        unsigned int mode;
    };
    // sign_pub.key is 65 bytes (an uncompressed P-256 point) for ECDSA and 294 bytes (a DER public
    // key) for RSA. The size of sign.key depends on the type, so it is checked after the loop.
    const Expect files[] = {
        {"firmware.key", 32, 0600},         {"sign.key", 0, 0600},
        {"sign_pub.key", isEcdsa() ? 65u : 294u, 0644},
        {"Encrypt_key_info.bin", IMAGE_SIZE, 0600},
        {"Public_key_hash.txt", 79, 0644},  {"Mode_control.bin", 4, 0644},
        {"product.json", 0, 0644},
    };
    for (const Expect& f : files) {
        SCOPED_TRACE(f.name);
        if (f.size) {
            EXPECT_EQ(p.file(f.name).size(), f.size);
        }
        EXPECT_EQ(modeOf(p.dir + "/" + f.name), f.mode);
    }
    const size_t signKeySize = p.file("sign.key").size();
    // The ECDSA private key is the bare scalar with no leading zero bytes, so it may be shorter
    // than 32 bytes. The RSA key is a DER private key of more than 1100 bytes.
    if (isEcdsa()) {
        EXPECT_GE(signKeySize, 1u);
        EXPECT_LE(signKeySize, 32u);
    } else {
        EXPECT_GT(signKeySize, 1100u);
    }
}

TEST_P(ProductOutputs, SignatureKeysAreAValidPairAndHashedIntoTheImage)
{
    const ProductRun& p = run();
    ASSERT_EQ(p.r.status, 0) << p.r.err;
    const std::string signKey = p.dir + "/sign.key";
    const std::string signPub = p.dir + "/sign_pub.key";
    Bytes keyHash;
    if (isEcdsa()) {
        Bytes d = p.file("sign.key");
        ASSERT_FALSE(d.empty());
        EXPECT_NE(d[0], 0) << "scalar not in its minimal length";
        // Padding on the left restores the 32-byte big-endian scalar; a 31-byte scalar, for
        // example, gets one zero in front.
        d.insert(d.begin(), 32 - d.size(), 0);
        // SEC 1 private key on prime256v1, built by hand so openssl can read the scalar.
        Bytes der = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
        der.insert(der.end(), d.begin(), d.end());
        const Bytes curve = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        der.insert(der.end(), curve.begin(), curve.end());
        const std::string derPath = p.wd.file("d.der");
        const std::string pubPath = p.wd.file("pub.der");
        std::ofstream(derPath, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
        // With -check, openssl prints "EC Key valid" only if the scalar is a proper key for the
        // curve.
        EXPECT_NE(opensslOut("openssl ec -inform DER -in '" + derPath + "' -check -noout").find("EC Key valid"),
                  std::string::npos);
        // This derives the public key from the scalar so it can be compared with sign_pub.key.
        opensslOut("openssl ec -inform DER -in '" + derPath + "' -pubout -outform DER -out '" + pubPath + "'");
        const Bytes spki = readFile(pubPath);
        const Bytes pub = p.file("sign_pub.key");
        ASSERT_EQ(pub.size(), 65u);
        EXPECT_EQ(pub[0], 0x04);
        ASSERT_GE(spki.size(), 65u);
        // The DER public key ends in the 65-byte uncompressed point, so its tail must equal
        // sign_pub.key byte for byte.
        EXPECT_EQ(slice(spki, spki.size() - 65, 65), pub);
        // For ECDSA, the hashed key is the sign_pub.key file itself.
        keyHash = sha256(signPub);
    } else {
        // The DER private key must pass openssl's check, use exponent 65537 and share its modulus
        // with sign_pub.key.
        EXPECT_NE(opensslOut("openssl rsa -inform DER -in '" + signKey + "' -check -noout").find("RSA key ok"),
                  std::string::npos);
        EXPECT_NE(opensslOut("openssl rsa -inform DER -in '" + signKey + "' -noout -text")
                      .find("publicExponent: 65537 (0x10001)"),
                  std::string::npos);
        const std::string modulus = opensslOut("openssl rsa -inform DER -in '" + signKey + "' -noout -modulus");
        EXPECT_EQ(opensslOut("openssl rsa -pubin -inform DER -in '" + signPub + "' -noout -modulus"), modulus);
        ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u);

        // Key block: N, E, 2^4096 mod N, -N^-1 mod 2^32, numbers little-endian.
        mbedtls_mpi N, rr, r32, inv;
        for (mbedtls_mpi* m : {&N, &rr, &r32, &inv})
            mbedtls_mpi_init(m);
        // 520 bytes = N (256) + E (4) + R² mod N (256) + n0' (4), placed at offsets 0, 256, 260
        // and 516.
        Bytes block(520, 0);
        std::string hex = modulus.substr(8);
        // Trailing newline characters are cut off so that only hex digits reach the parser.
        hex.erase(hex.find_last_not_of("\r\n") + 1);
        ASSERT_EQ(mbedtls_mpi_read_string(&N, 16, hex.c_str()), 0);
        // A 2048-bit modulus fills exactly 256 bytes.
        ASSERT_EQ(mbedtls_mpi_size(&N), 256u);
        mbedtls_mpi_write_binary_le(&N, block.data(), 256);
        // E = 65537 = 0x00010001, which is 01 00 01 00 little-endian; bytes 257 and 259 stay zero.
        block[256] = 0x01;
        block[258] = 0x01;
        mbedtls_mpi_lset(&rr, 1);
        mbedtls_mpi_shift_l(&rr, 4096);
        mbedtls_mpi_mod_mpi(&rr, &rr, &N);
        mbedtls_mpi_write_binary_le(&rr, block.data() + 260, 256);
        mbedtls_mpi_lset(&r32, 1);
        mbedtls_mpi_shift_l(&r32, 32);
        ASSERT_EQ(mbedtls_mpi_inv_mod(&inv, &N, &r32), 0);
        // inv is N⁻¹ mod 2³², and 2³² − inv is its negation mod 2³². inv_mod succeeds only for an
        // odd N, so inv is never zero and the result stays below 2³².
        mbedtls_mpi_sub_mpi(&inv, &r32, &inv);
        mbedtls_mpi_write_binary_le(&inv, block.data() + 516, 4);
        for (mbedtls_mpi* m : {&N, &rr, &r32, &inv})
            mbedtls_mpi_free(m);
        const std::string blockPath = p.wd.file("block.bin");
        std::ofstream(blockPath, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size());
        // For RSA, the hashed key is this block, not the public key file.
        keyHash = sha256(blockPath);

        // The cipher library's own report of the key block on standard output.
        char n0[16];
        // The report prints n0' as eight lower-case hex digits, followed by the 32-byte hash in
        // lower-case hex.
        snprintf(n0, sizeof(n0), "0x%08x", le32(block, 516));
        EXPECT_EQ(p.r.out, "const n: " + std::string(n0) + "\nhash:\n" + lowerHex(keyHash.data(), 32) +
                               "\nsuccessfully\n");
    }
    ASSERT_EQ(keyHash.size(), 32u);
    const Bytes image = p.image();
    ASSERT_EQ(image.size(), IMAGE_SIZE);
    // Only the first 16 of the 32 hash bytes go into the image.
    EXPECT_EQ(slice(image, KEY_HASH, 16), slice(keyHash, 0, 16));
    const std::string text = readText(p.dir + "/Public_key_hash.txt");
    // Public_key_hash.txt holds those 16 image bytes in the hashText form.
    EXPECT_EQ(text, hashText(image));
    EXPECT_EQ(text.substr(0, 5), "0x" + upperHexColons(keyHash.data(), 1) + ",");
    // The log on standard error carries the same 16 bytes, colon-separated.
    EXPECT_TRUE(p.r.err.find("] public key HASH " + upperHexColons(keyHash.data(), 16)) != std::string::npos);
}

TEST_P(ProductOutputs, ImageLayoutAndCrc)
{
    const ProductRun& p = run();
    ASSERT_EQ(p.r.status, 0) << p.r.err;
    const Bytes image = p.image();
    ASSERT_EQ(image.size(), IMAGE_SIZE);
    // The first four bytes are the little-endian value imageCrc gives for the image.
    EXPECT_EQ(le32(image, 0), imageCrc(image));

    // Bytes 6 to 9 are zero, so only the first two bytes of the six-byte chip ID field carry a
    // value, although the log prints all six.
    EXPECT_EQ(slice(image, CHIP_ID + 2, 4), Bytes(4, 0));
    EXPECT_NE(p.r.err.find("] chip ID " + upperHexColons(image.data() + CHIP_ID, 6)), std::string::npos);
    // BASE_MEMBERS gives product ID 0x1234, stored little-endian as 34 12.
    EXPECT_EQ(slice(image, PRODUCT_ID, 2), (Bytes{0x34, 0x12}));
    EXPECT_NE(p.r.err.find("] Product ID 34:12"), std::string::npos);
    EXPECT_EQ(slice(image, RESERVED, 16), Bytes(16, 0));
    EXPECT_EQ(slice(image, FW_KEY, 32), p.file("firmware.key"));

    // The firmware key and the image's three random keys must each follow the word pattern and
    // must all differ: six pairwise comparisons for four keys.
    const Bytes keys[] = {p.file("firmware.key"), slice(image, ECC_KEY, 32), slice(image, HMAC_KEY, 32),
                          slice(image, DATA_KEY, 32)};
    for (const Bytes& k : keys)
        expectWordPattern(k, "random key");
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_NE(keys[i], keys[j]) << i << " " << j;

    // sign_type in product.json is 1 for ECDSA and 0 for RSA.
    EXPECT_EQ(readText(p.dir + "/product.json"), productJsonText(0x1234, "demo", isEcdsa() ? 1 : 0));
    // The base members leave both halves of the mode word at 0xFF (see the SWD and security cases
    // below).
    EXPECT_EQ(p.file("Mode_control.bin"), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(ProductOutputs, SecretsReachNeitherLogNorConsole)
{
    const ProductRun& p = run();
    ASSERT_EQ(p.r.status, 0) << p.r.err;
    const Bytes image = p.image();
    std::vector<Bytes> secrets = {p.file("firmware.key"), slice(image, ECC_KEY, 32), slice(image, HMAC_KEY, 32),
                                  slice(image, DATA_KEY, 32)};
    // sign.key is searched for as a secret only with ECDSA, where it is the raw scalar.
    if (isEcdsa())
        secrets.push_back(p.file("sign.key"));
    const std::string log = p.wd.logText();
    // The log must exist and name each key, so the absence checks below test a log that was really
    // written.
    ASSERT_NE(log.find("] mintkey successfully inout"), std::string::npos) << log;
    for (const char* label : {"ecc key ", "fw key ", "hmac key ", "Data key "})
        EXPECT_NE(log.find(std::string("] ") + label), std::string::npos) << label;
    for (const Bytes& s : secrets) {
        // Long enough to be unmistakable: the first 12 bytes in either hex form.
        for (const std::string& form : {upperHexColons(s.data(), 12), lowerHex(s.data(), 12)}) {
            EXPECT_EQ(log.find(form), std::string::npos) << form;
            EXPECT_EQ(p.r.err.find(form), std::string::npos) << form;
            EXPECT_EQ(p.r.out.find(form), std::string::npos) << form;
        }
    }
}

// The strings are passed to -s as they stand and serve as keys for the cached runs.
INSTANTIATE_TEST_SUITE_P(SignTypes, ProductOutputs, testing::Values("RSA", "ECDSA"));

TEST(ProductArguments, ModeControlWordFollowsSwdAndSecurity)
{
    struct Case {
        const char* swd;
        const char* security;
        Bytes word;
    };
    // The first two bytes are 0xFF when SWD is disabled, and the last two when security is
    // enabled. For example, swd true with security true gives 00 00 FF FF.
    const Case cases[] = {
        {"true", "false", {0x00, 0x00, 0x00, 0x00}},
        {"false", "true", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"true", "true", {0x00, 0x00, 0xFF, 0xFF}},
        {"false", "false", {0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("swd ") + c.swd + ", security " + c.security);
        const auto p = runProduct(std::string("\"product_name\": \"m\", \"swd_enable\": ") + c.swd +
                                      ", \"security_enable\": " + c.security,
                                  {"-s", "ecdsa"});
        ASSERT_EQ(p->r.status, 0) << p->r.err;
        EXPECT_EQ(p->file("Mode_control.bin"), c.word);
    }
}

TEST(ProductArguments, CommandLineOverridesAndSignTypeChoice)
{
    struct Case {
        const char* name;
        std::string members;
        std::vector<std::string> args;
        bool ecdsa;
        int productId;
        std::string productName;
    };
    const std::string flags = "\"security_enable\": false, \"swd_enable\": true";
    // -s, -i and -n on the command line override the file. -s accepts "ecdsa" and "ECDSA", but
    // "Ecdsa" gives RSA even over sign_type 1. -i 0 replaces a file id of 70000. sign_type 256
    // ends up as RSA, with 0 in product.json.
    const std::vector<Case> cases = {
        {"sign_type 1 in the file", "\"product_name\": \"f\", \"sign_type\": 1, " + flags, {}, true, 0, "f"},
        {"-s ecdsa over sign_type 0", "\"product_name\": \"f\", \"sign_type\": 0, " + flags, {"-s", "ecdsa"}, true, 0,
         "f"},
        {"-s ECDSA, -i 65535, -n", "\"product_name\": \"f\", \"product_id\": 7, " + flags,
         {"--sign_type=ECDSA", "-i", "65535", "--product_name", "other name"}, true, 65535, "other name"},
        {"-i makes an out-of-range file id good", "\"product_name\": \"f\", \"product_id\": 70000, " + flags,
         {"-i", "0", "-s", "ecdsa"}, true, 0, "f"},
        {"-s Ecdsa means RSA", "\"product_name\": \"f\", \"sign_type\": 1, " + flags, {"-s", "Ecdsa"}, false, 0, "f"},
        {"sign_type 256 is stored as 0", "\"product_name\": \"f\", \"sign_type\": 256, " + flags, {}, false, 0, "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = runProduct(c.members, c.args);
        ASSERT_EQ(p->r.status, 0) << p->r.err;
        // A 65-byte public key is taken as the sign that ECDSA was chosen.
        EXPECT_EQ(p->file("sign_pub.key").size() == 65, c.ecdsa);
        EXPECT_NE(p->r.err.find(c.ecdsa ? "] sign type ECDSA" : "] sign type RSA"), std::string::npos);
        EXPECT_EQ(readText(p->dir + "/product.json"), productJsonText(c.productId, c.productName, c.ecdsa ? 1 : 0));
        const Bytes image = p->image();
        ASSERT_EQ(image.size(), IMAGE_SIZE);
        // The id is stored little-endian: 65535 gives FF FF, and 0 gives 00 00.
        EXPECT_EQ(image[PRODUCT_ID], c.productId & 0xFF);
        EXPECT_EQ(image[PRODUCT_ID + 1], (c.productId >> 8) & 0xFF);
    }
}

TEST(ProductArguments, FirmwareKeyFromFileTakesItsFirst32Bytes)
{
    // A 40-byte key file is cut to its first 32 bytes; a 32-byte file is used whole.
    for (size_t size : {32u, 40u}) {
        SCOPED_TRACE(size);
        WorkDir wd;
        Bytes key(size);
        for (size_t i = 0; i < size; ++i)
            key[i] = static_cast<unsigned char>(0xA0 + i);
        std::ofstream(wd.file("fw.bin"), std::ios::binary).write(reinterpret_cast<const char*>(key.data()), size);
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        const Result r = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa", "-f", "fw.bin"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes first32(key.begin(), key.begin() + 32);
        EXPECT_EQ(readFile(wd.file("out/firmware.key")), first32);
        EXPECT_EQ(modeOf(wd.file("out/firmware.key")), 0600u);
        const Bytes image = readFile(wd.file("out/Encrypt_key_info.bin"));
        ASSERT_EQ(image.size(), IMAGE_SIZE);
        EXPECT_EQ(slice(image, FW_KEY, 32), first32);
        EXPECT_EQ(le32(image, 0), imageCrc(image));
        // The key bytes must not reach the log on standard error.
        EXPECT_EQ(r.err.find(upperHexColons(key.data(), 12)), std::string::npos);
    }
}

TEST(ProductArguments, TwoRunsNeverShareKeys)
{
    const auto a = runProduct(BASE_MEMBERS, {"-s", "ecdsa"});
    const auto b = runProduct(BASE_MEMBERS, {"-s", "ecdsa"});
    ASSERT_EQ(a->r.status, 0);
    ASSERT_EQ(b->r.status, 0);
    for (const char* name : {"firmware.key", "sign.key", "sign_pub.key"})
        EXPECT_NE(a->file(name), b->file(name)) << name;
    const Bytes ia = a->image();
    const Bytes ib = b->image();
    // The three random image keys differ between runs, while the product ID stays the same.
    for (size_t at : {ECC_KEY, HMAC_KEY, DATA_KEY})
        EXPECT_NE(slice(ia, at, 32), slice(ib, at, 32)) << at;
    // What the product fixes stays the same.
    EXPECT_EQ(slice(ia, PRODUCT_ID, 2), slice(ib, PRODUCT_ID, 2));
}

// Every entry of a folder: name, bytes, mode.
std::map<std::string, std::pair<Bytes, unsigned int>> snapshot(const std::string& dir)
{
    std::map<std::string, std::pair<Bytes, unsigned int>> all;
    for (const std::string& n : listDir(dir))
        all[n] = {readFile(dir + "/" + n), modeOf(dir + "/" + n)};
    return all;
}

// No temporary folder of an interrupted or refused run, beside the output or in it.
void expectNoLeftover(const WorkDir& wd)
{
    for (const std::string& dir : {wd.path(), wd.file("out")})
        for (const std::string& n : listDir(dir))
            EXPECT_EQ(n.find(".mintkey-incomplete"), std::string::npos) << dir << "/" << n;
}

TEST(OutputFiles, SecondRunIntoAProductFolderIsRefusedAndTheSetKeptByteForByte)
{
    WorkDir wd;
    writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
    writeText(wd.file("fw.key"), std::string(32, '\x11'));
    // A batch of 3 gives the seven files plus two numbered copies, nine in all.
    ASSERT_EQ(wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa", "-b", "3"}).status, 0);
    const auto before = snapshot(wd.file("out"));
    ASSERT_EQ(before.size(), 9u);
    // The refusal lists the folder's product files in byte order, so the digits come before
    // capitals and "sign.key" before "sign_pub.key".
    const std::string names =
        "2_Encrypt_key_info.bin, 3_Encrypt_key_info.bin, Encrypt_key_info.bin, Mode_control.bin, "
        "Public_key_hash.txt, firmware.key, product.json, sign.key, sign_pub.key";

    struct Case {
        std::string output;
        std::vector<std::string> more;
    };
    // Every spelling of the same folder is refused alike, whatever sign type, batch size, key file
    // or name is given.
    const Case cases[] = {
        {"out", {"-s", "ecdsa"}},
        {"out", {"-s", "RSA", "-b", "5"}},
        {"out", {"-f", "fw.key"}},
        {"out/", {}},
        {"./out", {"-n", "other"}},
        {wd.file("log_mintkey/../out"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"-a", "p.json", "-o", c.output};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Result r = wd.run(args);
        // A refusal exits with 255, prints "failed", and leaves every file of the earlier set with
        // its bytes and mode.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "failed\n");
        EXPECT_NE(r.err.find("] output folder " + c.output + " already holds a product's files (" + names +
                             "); they are kept and nothing is written"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(wd.file("out")), before);
        expectNoLeftover(wd);
    }
}

TEST(OutputFiles, AnyOneProductFileRefusesTheFolder)
{
    struct Case {
        const char* name;
        std::function<void(const WorkDir&)> prepare;   // makes out/<name> one way or another
    };
    const Case cases[] = {
        {"product.json", [](const WorkDir& wd) { writeText(wd.file("out/product.json"), "{}"); }},
        {"7_Encrypt_key_info.bin", [](const WorkDir& wd) { writeText(wd.file("out/7_Encrypt_key_info.bin"), "x"); }},
        {"firmware.key",
         [](const WorkDir& wd) {
             // An ASSERT inside the lambda ends only the lambda; the failure is still recorded for
             // the test.
             ASSERT_EQ(symlink(wd.file("victim").c_str(), wd.file("out/firmware.key").c_str()), 0);
         }},
        {"Mode_control.bin", [](const WorkDir& wd) { mkdir(wd.file("out/Mode_control.bin").c_str(), 0700); }},
    };
    // Whatever the entry is (plain file, numbered copy, symlink to another file, or directory),
    // its name alone makes the run refuse the folder. The link's target is not written, and
    // nothing else appears in out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir wd;
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        writeText(wd.file("victim"), "someone else's file");
        mkdir(wd.file("out").c_str(), 0700);
        c.prepare(wd);
        const Result r = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa"});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find("already holds a product's files (" + std::string(c.name) + ")"), std::string::npos)
            << r.err;
        EXPECT_EQ(listDir(wd.file("out")), std::vector<std::string>{c.name});
        EXPECT_EQ(readText(wd.file("victim")), "someone else's file");
    }
}

TEST(OutputFiles, OtherFilesInTheFolderStayBesideTheNewSet)
{
    WorkDir wd;
    writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
    mkdir(wd.file("out").c_str(), 0750);
    // Names that only look like product files, such as a .bak or an empty or non-numeric prefix
    // before "_Encrypt_key_info.bin", do not make the run refuse the folder, and they are left as
    // they were.
    const std::vector<std::string> others = {"notes.txt", "Encrypt_key_info.bin.bak", "x_Encrypt_key_info.bin",
                                             "_Encrypt_key_info.bin"};
    for (const std::string& n : others)
        writeText(wd.file("out/" + n), n);
    const Result r = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa", "-b", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Eight new files appear: the seven of a run plus copy 2.
    EXPECT_EQ(listDir(wd.file("out")).size(), others.size() + 8);
    for (const std::string& n : others)
        EXPECT_EQ(readText(wd.file("out/" + n)), n);
    // The existing folder keeps its own mode, while the secret files are still 0600.
    EXPECT_EQ(modeOf(wd.file("out")), 0750u);
    EXPECT_EQ(modeOf(wd.file("out/firmware.key")), 0600u);
    EXPECT_EQ(modeOf(wd.file("out/2_Encrypt_key_info.bin")), 0600u);
    expectNoLeftover(wd);
}

TEST(OutputFiles, FailedWriteLeavesNoProductFolder)
{
    for (bool folderExists : {false, true}) {
        SCOPED_TRACE(folderExists);
        WorkDir wd;
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        if (folderExists) {
            mkdir(wd.file("out").c_str(), 0700);
            writeText(wd.file("out/notes.txt"), "kept");
        }
        // The 172-byte eFuse key image is the first file above the limit.
        const Result r = wd.finish(wd.start({"-a", "p.json", "-o", "out", "-s", "ecdsa"}, "./mintkey", 100));
        // A failed write exits with 255 and rolls back: out keeps only what was there before, or
        // is never created.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "failed\n");
        if (folderExists)
            EXPECT_EQ(listDir(wd.file("out")), std::vector<std::string>{"notes.txt"});
        else
            EXPECT_FALSE(exists(wd.file("out")));
        expectNoLeftover(wd);
    }
}

// Waits until the run has its temporary folder (beside out, or in an existing out).
bool waitForTemporary(const WorkDir& wd, pid_t pid)
{
    // This polls for up to 10000 rounds of 500 µs. If the run exits before any temporary folder
    // appears, it returns false at once.
    for (int i = 0; i < 10000; ++i) {
        for (const std::string& dir : {wd.path(), wd.file("out")})
            for (const std::string& n : listDir(dir))
                if (n.rfind(".mintkey-incomplete-", 0) == 0)
                    return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        usleep(500);
    }
    return false;
}

// Sends sig to a run in the middle of a batch long enough to be interrupted.
Result interruptMidBatch(const WorkDir& wd, int sig)
{
    // 100000 copies keep the run busy long enough for the signal to arrive mid-batch. The 20 ms
    // pause gives the run time to write into its temporary folder.
    const pid_t pid = wd.start({"-a", "p.json", "-o", "out", "-s", "ecdsa", "-b", "100000"});
    EXPECT_TRUE(waitForTemporary(wd, pid));
    usleep(20000);
    kill(pid, sig);
    return wd.finish(pid);
}

TEST(Interrupted, SigintOrSigtermLeavesACompleteSetOrNone)
{
    for (int sig : {SIGINT, SIGTERM}) {
        for (bool folderExists : {false, true}) {
            SCOPED_TRACE(std::to_string(sig) + (folderExists ? " into an existing folder" : ""));
            WorkDir wd;
            writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
            if (folderExists) {
                mkdir(wd.file("out").c_str(), 0700);
                writeText(wd.file("out/notes.txt"), "kept");
            }
            // The run must still end by the signal itself, not with an exit status, and it must
            // have removed its temporary folder.
            EXPECT_EQ(interruptMidBatch(wd, sig).signal, sig);
            if (folderExists)
                EXPECT_EQ(listDir(wd.file("out")), std::vector<std::string>{"notes.txt"});
            else
                EXPECT_FALSE(exists(wd.file("out")));
            expectNoLeftover(wd);
        }
    }
}

TEST(Interrupted, KilledRunLeavesOnlyALeftoverNamedAsSuch)
{
    WorkDir wd;
    writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
    // SIGKILL cannot be caught, so the temporary folder stays behind, named
    // ".mintkey-incomplete-out-…" beside where out would be, and out never appears.
    EXPECT_EQ(interruptMidBatch(wd, SIGKILL).signal, SIGKILL);
    EXPECT_FALSE(exists(wd.file("out")));
    std::string leftover;
    for (const std::string& n : listDir(wd.path()))
        if (n.rfind(".mintkey-incomplete-out-", 0) == 0)
            leftover = n;
    ASSERT_FALSE(leftover.empty());

    // The leftover is no product: a new run makes out, and leaves the leftover alone.
    const Result again = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The new run writes the full set of seven files.
    EXPECT_EQ(listDir(wd.file("out")).size(), 7u);
    EXPECT_TRUE(exists(wd.file(leftover)));
    // Nor is it ever written into as an output folder: it holds a product's files.
    const Result into = wd.run({"-a", "p.json", "-o", leftover, "-s", "ecdsa"});
    EXPECT_EQ(into.status, 255);
    EXPECT_NE(into.err.find("already holds a product's files"), std::string::npos) << into.err;
}

// openssl's check of the little-endian key as a P-256 private key (the big-endian
// scalar in a SEC 1 key).
bool opensslTakesAsP256Key(const WorkDir& wd, const Bytes& key)
{
    // This builds the same SEC 1 key as above, but the key is reversed first because the image
    // stores it little-endian.
    Bytes der = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
    der.insert(der.end(), key.rbegin(), key.rend());
    for (unsigned char b : {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07})
        der.push_back(b);
    std::ofstream(wd.file("k.der"), std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
    // openssl ec -check ends with status 0 either way: its verdict is the text.
    std::string out;
    shell("openssl ec -inform DER -in '" + wd.file("k.der") + "' -check -noout 2>&1", &out);
    return out.find("EC Key valid.") != std::string::npos;
}

TEST(FirmwareKey, ScalarsBelowTheOrderAreTakenAsTheyStand)
{
    // Little-endian as the eFuse key image stores it: 1, n - 1, and n written
    // big-endian, which read little-endian is a number below n.
    Bytes one(32, 0);
    one[0] = 1;
    Bytes nMinus1 = p256OrderLittleEndian();
    // n's lowest byte sits at index 0 of the little-endian form, so subtracting one there gives n
    // − 1.
    nMinus1[0] -= 1;
    const Bytes le = p256OrderLittleEndian();
    const Bytes nBigEndian(le.rbegin(), le.rend());
    for (const Bytes& key : {one, nMinus1, nBigEndian}) {
        SCOPED_TRACE(lowerHex(key.data(), key.size()));
        WorkDir wd;
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        std::ofstream(wd.file("fw.key"), std::ios::binary).write(reinterpret_cast<const char*>(key.data()), 32);
        const Result r = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa", "-f", "fw.key"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The key file is used as it stands: it reaches firmware.key and the image's firmware-key
        // slot unchanged.
        EXPECT_EQ(readFile(wd.file("out/firmware.key")), key);
        EXPECT_EQ(slice(readFile(wd.file("out/Encrypt_key_info.bin")), FW_KEY, 32), key);
        EXPECT_TRUE(opensslTakesAsP256Key(wd, key));
    }
}

TEST(FirmwareKey, RefusedKeysAreNoP256KeysForOpensslEither)
{
    WorkDir wd;
    // Zero, a value above n, and n itself all lie outside 1..n − 1, and openssl rejects each of
    // them.
    for (const Bytes& key : {Bytes(32, 0), Bytes(32, 0xFF), p256OrderLittleEndian()}) {
        SCOPED_TRACE(lowerHex(key.data(), key.size()));
        EXPECT_FALSE(opensslTakesAsP256Key(wd, key));
    }
}

TEST(ImageCrcReference, PublishedCheckValue)
{
    // CRC-32/MPEG-2 of "123456789": the reference the image checks rest on.
    const char* check = "123456789";
    // The reference CRC must match the published check value, so the image CRC checks above rest
    // on the standard algorithm.
    EXPECT_EQ(crcMpeg2(reinterpret_cast<const unsigned char*>(check), 9), 0x0376E6E7u);
}

} // namespace
