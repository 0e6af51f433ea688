// The signing tool's loaders and helpers, driven directly.
#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>

#include "sealkit/encryptsignserver.h"
#include "sealkitfixture.h"
#include "tests/fileoperate/testsupport.h"

using namespace sealtest;

namespace {

class Inputs : public FileTest {
protected:
    // Writes a test file into the fixture's folder through spath and returns its full path.
    std::string file(const std::string& name, const Bytes& b)
    {
        const std::string p = spath(QString::fromStdString(name));
        writeBytes(p, b);
        return p;
    }
    std::string text(const std::string& name, const std::string& t) { return file(name, Bytes(t.begin(), t.end())); }

    // An after-build image of `size` bytes: filler, then a trailer with the image pattern.
    static Bytes afterBuild(size_t size)
    {
        Bytes b(size, 0x5C);
        const size_t at = size - 48;
        std::fill(b.begin() + static_cast<long>(at), b.end(), 0);
        // The two pattern bytes open the 48-byte trailer; loadFirmware refuses a trailer whose
        // first bytes do not hold them in this order.
        b[at] = 0x5A;
        b[at + 1] = 0x56;
        b[at + 12] = 0x00;
        b[at + 13] = 0x40;
        b[at + 14] = 0x00;
        b[at + 15] = 0x01;
        return b;
    }
};

// string2uint32 accepts leading spaces and, in base 16, an optional 0x or 0X. It takes no sign, no
// trailing text and nothing beyond 32 bits, so FFFFFFFF passes and nine hex digits fail. On
// failure it writes 0 to the output, which the preset 7 reveals.
TEST_F(Inputs, NumberOptionsParseStrictly)
{
    struct Case {
        const char* text;
        uint8_t base;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0x01000000", 16, true, 0x01000000}, {"01000000", 16, true, 0x01000000}, {"1000000", 16, true, 0x01000000},
        {"0X1000000", 16, true, 0x01000000},  {"  0x10", 16, true, 0x10},        {"FFFFFFFF", 16, true, 0xFFFFFFFF},
        {"100000000", 16, false, 0},          {"zz", 16, false, 0},              {"0x", 16, false, 0},
        {"", 16, false, 0},                   {"-1", 16, false, 0},              {"0x10 ", 16, false, 0},
        {"0x-10", 16, false, 0},              {"51200", 10, true, 51200},        {"0", 10, true, 0},
        {"1M", 10, false, 0},                 {"0x10", 10, false, 0},            {"+4", 10, false, 0},
        {"4294967295", 10, true, 0xFFFFFFFF}, {"4294967296", 10, false, 0},      {"99999999999999999999", 10, false, 0},
    };
    CEncrypt e;
    for (const Case& c : cases) {
        uint32_t v = 7;
        EXPECT_EQ(e.string2uint32(c.text, v, c.base), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // The default base address is 0x01000000; a failed loadBaseAddr leaves it unchanged, and a
    // good one replaces it.
    EXPECT_EQ(e.baseAddr(), 0x01000000u);
    EXPECT_FALSE(e.loadBaseAddr("g"));
    EXPECT_EQ(e.baseAddr(), 0x01000000u);
    EXPECT_TRUE(e.loadBaseAddr("0x20000"));
    EXPECT_EQ(e.baseAddr(), 0x20000u);
}

// A name with no folder and the empty path both give ".", a root-level file gives "/", and a
// trailing slash is just dropped.
TEST_F(Inputs, ParentFolder)
{
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/a/b/c/fw.bin", "/a/b/c"}, {"/tmp/fw.bin", "/tmp"}, {"/fw.bin", "/"}, {"fw.bin", "."},
        {"out/fw.bin", "out"},       {"", "."},               {"a/b/", "a/b"},
    };
    CEncrypt e;
    // stdout is captured to keep anything printed out of the test output.
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
        EXPECT_EQ(e.getParentPath(c.path), c.folder) << c.path;
    testing::internal::GetCapturedStdout();
}

// creatDir makes only the last folder of the file's path, with mode 0700. Calling it again on the
// existing folder still returns 0, while a missing parent gives -1 and nothing is made.
TEST_F(Inputs, CreatDirMakesOneLevel)
{
    CEncrypt e;
    testing::internal::CaptureStdout();
    EXPECT_EQ(e.creatDir(spath("new/r.bin"), ""), 0);
    EXPECT_EQ(e.creatDir(spath("new/r.bin"), ""), 0);  // existing: fine
    EXPECT_EQ(e.creatDir(spath("x/y/r.bin"), ""), -1);
    testing::internal::GetCapturedStdout();
    struct stat st {};
    ASSERT_EQ(::stat(spath("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(exists(spath("x")));
}

// Key and random files must hold exactly 32 bytes, and one byte short or over fails with its own
// error line. A missing file or a folder fails at open.
TEST_F(Inputs, KeyAndRandomFilesMustHold32Bytes)
{
    struct Case {
        size_t size;
        bool ok;
        const char* keyError;
        const char* randomError;
    } cases[] = {
        {31, false, "invalid fwkey size!", "invalid random size! should be 32 bytes"},
        {33, false, "invalid fwkey size!", "invalid random size! should be 32 bytes"},
        {32, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CEncrypt e;
        const std::string p = file("k.bin", Bytes(c.size, 3));
        EXPECT_EQ(e.loadFirmwareKey(p), c.ok) << c.size;
        EXPECT_EQ(e.loadRandom(p), c.ok) << c.size;
        if (c.keyError) {
            EXPECT_TRUE(log.has(google::GLOG_ERROR, c.keyError));
            EXPECT_TRUE(log.has(google::GLOG_ERROR, c.randomError));
        }
    }
    LogCapture log;
    CEncrypt e;
    EXPECT_FALSE(e.loadFirmwareKey(spath("none")));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "open firmware key file failed!"));
    EXPECT_FALSE(e.loadRandom(spath("")));  // the folder itself
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "open random numbers file failed!"));
}

// prcProductInfo returns 0 when the JSON reads and -1 when product_id is outside 0..65535. It
// returns -20 when the document is not an object or a field has the wrong type. An absent
// product_id leaves 0, and sign_type keeps its low byte, so 257 becomes 1. An id past the int
// range is a parse failure, not a range error.
TEST_F(Inputs, ProductDescription)
{
    struct Case {
        const char* name;
        std::string json;
        int result;
        uint16_t id;
        uint8_t signType;
    } cases[] = {
        {"id 65535", "{\"product_id\" : 65535}", 0, 65535, 0},
        {"id 65536", "{\"product_id\" : 65536}", -1, 0, 0},
        {"id -1", "{\"product_id\" : -1}", -1, 0, 0},
        {"no id", "{\"product_name\" : \"x\"}", 0, 0, 0},
        {"sign type 257 keeps its low byte", "{\"product_id\" : 3, \"sign_type\" : 257}", 0, 3, 1},
        {"mintkey layout, ECDSA", productJson(0x1234, "demo", 1), 0, 0x1234, 1},
        {"comments are collected", "// made by hand\n{\"product_id\" : 9 /* id */}", 0, 9, 0},
        {"cut short", "{\"product_id\" : 1", -20, 0, 0},
        {"empty", "", -20, 0, 0},
        {"id as text", "{\"product_id\" : \"1\"}", -20, 0, 0},
        {"id beyond int", "{\"product_id\" : 3000000000}", -20, 0, 0},
        {"sign type as text", "{\"sign_type\" : \"ecdsa\"}", -20, 0, 0},
        {"number document", "5", -20, 0, 0},
        {"list document", "[\"product_id\"]", -20, 0, 0},
    };
    encryptSignServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CEncrypt e;
        EXPECT_EQ(server.prcProductInfo(e, text("product.json", c.json)), c.result);
        if (c.result == 0) {
            EXPECT_EQ(e.productId(), c.id);
            EXPECT_EQ(e.signType(), c.signType);
        }
        if (c.result == -20) {
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "parse product json file failed"));
        }
        if (c.result == -1) {
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "product_id is wrong!"));
        }
    }
    CEncrypt e;
    LogCapture log;
    EXPECT_EQ(server.prcProductInfo(e, spath("none.json")), -18);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "product json file does not exist!"));
    // The error count taken before the folder call shows that -19 adds no error line, while a
    // missing file gives -18 with one.
    const int errors = log.count(google::GLOG_ERROR);
    EXPECT_EQ(server.prcProductInfo(e, spath("")), -19);  // a folder: no line of its own
    EXPECT_EQ(log.count(google::GLOG_ERROR), errors);
}

TEST_F(Inputs, FlashSizeBoundsTheImage)
{
    // The image is the input plus 856 bytes and must fit the flash window.
    struct Case {
        uint32_t flashKB;
        size_t size;
        bool tooLarge;
        bool loads;
    } cases[] = {
        {1, 160, false, true},        {1, 168, false, false},  // passes the bound, body not a multiple of 16
        {1, 169, true, false},        {1, 48, false, true},    // empty body
        {512, 523424, false, true},   {512, 523432, false, false},
        {512, 523433, true, false},   {512, 600000, true, false},
    };
    // With 1 KB the bound is 1024 - 856 = 168 bytes of input. So 169 is too large, while 168 fits
    // but leaves a 120-byte body, not a multiple of 16, and 160 leaves 112 = 7 * 16. With 512 KB
    // the bound is 524288 - 856 = 523432, again a body of 523384, not a multiple of 16, while
    // 523424 leaves 523376 = 32711 * 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flashKB) + " KB, " + std::to_string(c.size));
        // The flash window that loadFirmware checks against is global, so it is set again for each
        // case.
        chipInfo::setFlashInfo(0x01000000, c.flashKB);
        LogCapture log;
        CEncrypt e;
        EXPECT_EQ(e.loadFirmware(file("fw_fw.bin", afterBuild(c.size))), c.loads);
        EXPECT_EQ(log.has(google::GLOG_ERROR, "firmware size(after encrypted/signed) is larger than flash size!"),
                  c.tooLarge);
        if (!c.loads && !c.tooLarge) {
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "firmware body length is not a multiple of 16!"));
        }
    }
}

// A file under 48 bytes has no room for a trailer, and one with the two pattern bytes swapped is
// refused as unrecognised. A good 160-byte file gives a 112-byte body. Its 904-byte header starts
// with the 48-byte trailer, then eight fixed bytes, then 848 zero bytes.
TEST_F(Inputs, FirmwareRecordAndHeaderStart)
{
    LogCapture log;
    CEncrypt e;
    encryptSignServer server;
    ASSERT_EQ(server.prcProductInfo(e, text("p.json", "{\"product_id\" : 4660}")), 0);
    EXPECT_FALSE(e.loadFirmware(file("short.bin", Bytes(47, 0x5A))));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "firmware is too short!"));
    Bytes noPattern = afterBuild(160);
    noPattern[112] = 0x56;
    noPattern[113] = 0x5A;
    EXPECT_FALSE(e.loadFirmware(file("np.bin", noPattern)));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "firmware can not recognize, info not correct!"));

    const Bytes fw = afterBuild(160);
    ASSERT_TRUE(e.loadFirmware(file("fw.bin", fw)));
    EXPECT_EQ(e.bodyLength(), 112u);
    const unsigned char* h = e.header();
    EXPECT_EQ(Bytes(h, h + 48), slice(fw, 112, 48));
    EXPECT_EQ(Bytes(h + 48, h + 56), Bytes({0xEF, 0xBE, 0xAD, 0xDE, 0x08, 0x00, 0x34, 0x12}));
    EXPECT_EQ(Bytes(h + 56, h + 904), Bytes(848, 0));
}

// saveRandomAs writes the 32-byte number little-endian. Each of four fresh CEncrypt objects must
// give a value strictly between 0 and n, different from the one before.
TEST_F(Inputs, EphemeralScalarComesFromTheCsprng)
{
    mbedtls_mpi n, k;
    mbedtls_mpi_init(&n);
    mbedtls_mpi_init(&k);
    ASSERT_EQ(mbedtls_mpi_read_string(&n, 16, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"), 0);
    // Read back through saveRandomAs, the number's only way out.
    Bytes previous;
    for (int i = 0; i < 4; ++i) {
        CEncrypt e;
        const std::string p = spath(QString("r%1.bin").arg(i));
        ASSERT_TRUE(e.saveRandomAs(p));
        const Bytes r = readBytes(p);
        ASSERT_EQ(r.size(), 32u);
        ASSERT_EQ(mbedtls_mpi_read_binary_le(&k, r.data(), r.size()), 0);
        EXPECT_GT(mbedtls_mpi_cmp_int(&k, 0), 0);
        EXPECT_LT(mbedtls_mpi_cmp_mpi(&k, &n), 0);
        EXPECT_NE(r, previous);
        previous = r;
    }
    mbedtls_mpi_free(&k);
    mbedtls_mpi_free(&n);
}

// 400 messages are signed. Each signature must be 64 bytes, r then s as 32-byte big-endian halves,
// must verify against the SHA-256 hash with the public point, and must leave the rest of the
// 256-byte buffer zero.
TEST_F(Inputs, EcdsaSignatureIsAlways64Bytes)
{
    // About one signature in 128 has an r or s below 2^248: both must still take 32 bytes.
    const EcKeys ec = makeEcKeys();
    CEncrypt e;
    ASSERT_TRUE(e.loadSignatureKeyPair(file("s.key", ec.d), file("p.key", ec.point)));
    mbedtls_ecp_group grp;
    mbedtls_ecp_point Q;
    mbedtls_mpi r, s;
    mbedtls_ecp_group_init(&grp);
    mbedtls_ecp_point_init(&Q);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
    ASSERT_EQ(mbedtls_ecp_point_read_binary(&grp, &Q, ec.point.data(), ec.point.size()), 0);
    int shortHalves = 0;
    for (int i = 0; i < 400; ++i) {
        unsigned char data[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 1, 2};
        unsigned char sig[256] = {0};
        uint32_t len = 0;
        ASSERT_TRUE(e.firmwareSignECDSA(data, sizeof data, sig, &len));
        ASSERT_EQ(len, 64u);
        // A zero first byte marks a padded half; the count is only recorded as a test property,
        // never asserted.
        shortHalves += (sig[0] == 0) + (sig[32] == 0);
        unsigned char hash[32];
        mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data, sizeof data, hash);
        mbedtls_mpi_read_binary(&r, sig, 32);
        mbedtls_mpi_read_binary(&s, sig + 32, 32);
        ASSERT_EQ(mbedtls_ecdsa_verify(&grp, hash, sizeof hash, &Q, &r, &s), 0) << i;
        ASSERT_EQ(Bytes(sig + 64, sig + 256), Bytes(192, 0));
    }
    RecordProperty("short halves", shortHalves);
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    mbedtls_ecp_point_free(&Q);
    mbedtls_ecp_group_free(&grp);
}

}  // namespace
