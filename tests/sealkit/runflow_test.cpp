// The sealkit program's result codes, messages, folders and usage text, run as a process.
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>

#include "sealkitfixture.h"
#include "tests/fileoperate/testsupport.h"

using namespace sealtest;

namespace {

// Load address given to every build this fixture writes. Against the "-a 0x01000000" in base() it
// sits 0x4000 above the base. The "-a 0x01004000 -z 1" case puts the base on it and shrinks the
// flash to 1 KB so the image no longer fits.
constexpr uint32_t kLoad = 0x01004000;

// Each test gets its own temporary folder holding a full set of valid inputs. dir names the folder
// that runSealkit changes into, so the relative file names in base() resolve there.
class RunFlow : public ::testing::Test {
public:  // the case table reaches into the fixture
    // An ASSERT failing in SetUp stops the test before its body runs, so no test starts without
    // its input files.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        makeInputs(tmp.path().toStdString());
    }

    // Points dir at folder first and then writes every input there. ResultCodes calls this again
    // for each case with a fresh folder, and that moves dir, and every later path, to the new
    // folder.
    void makeInputs(const std::string& folder)
    {
        dir = folder;
        // A new P-256 pair on each call, so the key files differ from folder to folder. The RSA
        // pair is the one shared pair instead.
        const EcKeys ec = makeEcKeys();
        writeBytes(dir + "/ec_sign.key", ec.d);
        writeBytes(dir + "/ec_sign_pub.key", ec.point);
        // mintkeyStyleKey always yields 32 bytes. The "33 bytes" case overwrites this file to get
        // the size error.
        writeBytes(dir + "/firmware.key", mintkeyStyleKey(0x0BAD));
        // Thirty-two bytes of 0x21. OutputFolders expects exactly these bytes back in the file
        // named by -n.
        writeBytes(dir + "/rand.bin", Bytes(32, 0x21));
        // Sign type 0 here and 1 in product_ecdsa.json. These pair with fw.bin and fw_ecdsa.bin,
        // built with the last makeBuild argument 0 and 1 respectively.
        writeText(dir + "/product.json", productJson(7, "demo", 0));
        writeText(dir + "/product_ecdsa.json", productJson(7, "demo", 1));
        writeBuild("fw.bin", false);
        writeBuild("fw_ecdsa.bin", true);
    }

    // Builds a firmware image with makeBuild and stores it under name in dir. Tests use size and
    // load to make oversized builds or builds outside the flash window.
    void writeBuild(const std::string& name, bool ecdsa, int size = 1000, uint32_t load = kLoad)
    {
        const QByteArray b = makeBuild(size, load, load + 0x100, 0, 0, ecdsa ? 1 : 0);
        writeBytes(dir + "/" + name, Bytes(b.begin(), b.end()));
    }

    // A valid RSA "sign" command line; options later in the list win.
    std::vector<std::string> base() const
    {
        // Indices matter. [0] is operation, [2] to [4] are the signature keys and product.json,
        // and [8] is the firmware name, which ecdsaBase overwrites in place. The RSA key paths are
        // absolute into the shared folder, so they work from any case folder.
        return {"--operation=sign", "--firmware_key=firmware.key", "--signature_key=" + rsa->priv,
                "--signature_pub_key=" + rsa->pub, "--product_json_path=product.json", "-r", "rand.bin",
                "-f", "fw.bin", "-o", "out/secure.bin", "-a", "0x01000000", "-z", "1024", "-t", "4"};
    }
    // Same command with the ECDSA key files, product file and build swapped in by position. If
    // base() is reordered, the wrong entries get replaced.
    std::vector<std::string> ecdsaBase() const
    {
        std::vector<std::string> a = base();
        a[2] = "--signature_key=ec_sign.key";
        a[3] = "--signature_pub_key=ec_sign_pub.key";
        a[4] = "--product_json_path=product_ecdsa.json";
        a[8] = "fw_ecdsa.bin";
        return a;
    }

    // Generated once per test program by sharedRsaKeys and only read here. Its paths stay valid
    // across every case folder.
    const RsaKeys* rsa = &sharedRsaKeys();
    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir tmp;
    std::string dir;
};

// Appends more after the base options. Because later options win, each case overrides one value
// while keeping the rest of a valid command. a is taken by value, so the caller's list is
// untouched.
std::vector<std::string> with(std::vector<std::string> a, std::initializer_list<std::string> more)
{
    a.insert(a.end(), more);
    return a;
}

TEST_F(RunFlow, ResultCodes)
{
    // One row of the table: how to spoil the inputs, which command to run, and what must come
    // back.
    struct Case {
        const char* name;
        std::function<void(RunFlow&)> prepare;  // may change files; nullptr for none
        std::function<std::vector<std::string>(const RunFlow&)> cmd;
        // Exit status as the shell reports it, 0 to 255. The tool's negative codes wrap: -1 gives
        // 255, -2 gives 254, -3 gives 253 and -18 gives 238.
        int status;
        // Each text is matched as a substring anywhere in standard error. Order and extra output
        // are not checked.
        std::vector<const char*> messages;  // on standard error
    };
    // Shared command builders for the cases that change only files, not options.
    auto plain = [](const RunFlow& f) { return f.base(); };
    auto ecdsa = [](const RunFlow& f) { return f.ecdsaBase(); };
    // Rows are grouped by the tool's return code. The "-3" group brackets the flash limit: 0 and
    // 51201 are refused and 51200 succeeds.
    const Case cases[] = {
        {"success", nullptr, plain, 0, {}},
        // -1
        {"firmware key of 33 bytes", [](RunFlow& f) { writeBytes(f.dir + "/firmware.key", Bytes(33, 1)); }, plain, 255,
         {"invalid fwkey size!", "LoadFirmwareKey failed!"}},
        {"random file of 31 bytes", [](RunFlow& f) { writeBytes(f.dir + "/rand.bin", Bytes(31, 1)); }, plain, 255,
         {"invalid random size! should be 32 bytes", "Load rand_number failed!"}},
        {"product id 65536", [](RunFlow& f) { writeText(f.dir + "/product.json", productJson(65536, "x", 0)); },
         plain, 255, {"product_id is wrong!"}},
        {"product id -1", [](RunFlow& f) { writeText(f.dir + "/product.json", productJson(-1, "x", 0)); }, plain,
         255, {"product_id is wrong!"}},
        {"product type 3 has no converter", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-t", "3"}); }, 255, {"failed, bin to bin file!"}},
        {"load address outside the flash window", [](RunFlow& f) { f.writeBuild("fw.bin", false, 1000, 0x02000000); },
         plain, 255, {"failed, bin to bin file!"}},
        {"broken HEX file", [](RunFlow& f) { writeText(f.dir + "/fw.hex", ":0400000001020304F2\n"); },
         [](const RunFlow& f) { return with(f.base(), {"-f", "fw.hex"}); }, 255, {"failed, hex to bin file!"}},
        {"image larger than the flash", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-a", "0x01004000", "-z", "1"}); }, 255,
         {"firmware size(after encrypted/signed) is larger than flash size!"}},
        {"after-build body not a multiple of 16",
         [](RunFlow& f) {
             // A 148-byte input, a 100-byte body followed by a 48-byte trailer. 100 is not a
             // multiple of 16 (100 = 6·16 + 4). Bytes 112 to 115 hold kLoad little-endian:
             // 0x00,0x40,0x00,0x01 reads as 0x01004000.
             Bytes b(100 + 48, 0x33);
             b[100] = 0x5A;
             b[101] = 0x56;
             b[112] = 0x00;
             b[113] = 0x40;
             b[114] = 0x00;
             b[115] = 0x01;
             writeBytes(f.dir + "/odd.bin", b);
         },
         [](const RunFlow& f) { return with(f.base(), {"-f", "odd.bin"}); }, 255,
         {"firmware body length is not a multiple of 16!"}},
        {"output folder two levels deep", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-o", "a/b/secure.bin"}); }, 255, {"creating path : a/b"}},
        {"after the image: random folder two levels deep", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-n", "c/d/r.bin"}); }, 255, {"creat dir failed!"}},
        // -2
        {"operation with a capital letter", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"--operation=Sign"}); }, 254,
         {" The value of operation is not sign or encryptandsign."}},
        {"base address no number", nullptr, [](const RunFlow& f) { return with(f.base(), {"-a", "zz"}); }, 254,
         {"failed to parse base addr!zz"}},
        {"base address with trailing text", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-a", "0x1000000g"}); }, 254, {"failed to parse base addr!"}},
        {"flash size no number", nullptr, [](const RunFlow& f) { return with(f.base(), {"-z", "1M"}); }, 254,
         {"failed to parse flash size!"}},
        {"product type no number", nullptr, [](const RunFlow& f) { return with(f.base(), {"-t", "four"}); }, 254,
         {"failed to parse product type!"}},
        // -3
        {"flash size 0", nullptr, [](const RunFlow& f) { return with(f.base(), {"-z", "0"}); }, 253,
         {"flash size out of range (0-50M)!, size:0"}},
        {"flash size 51201", nullptr, [](const RunFlow& f) { return with(f.base(), {"-z", "51201"}); }, 253,
         {"flash size out of range (0-50M)!, size:51201"}},
        {"flash size 51200", nullptr, [](const RunFlow& f) { return with(f.base(), {"-z", "51200"}); }, 0, {}},
        {"product type 6", nullptr, [](const RunFlow& f) { return with(f.base(), {"-t", "6"}); }, 253,
         {"product type error!"}},
        // -18
        {"no product.json", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"--product_json_path=none.json"}); }, 238,
         {"product json file does not exist!"}},
        {"no random file", nullptr, [](const RunFlow& f) { return with(f.base(), {"-r", "none"}); }, 238,
         {"rand_number file not exist!"}},
        {"no firmware key", nullptr, [](const RunFlow& f) { return with(f.base(), {"--firmware_key=none"}); }, 238,
         {"firmware_key file not exist!"}},
        {"no signature key", nullptr, [](const RunFlow& f) { return with(f.base(), {"--signature_key=none"}); }, 238,
         {"signature_key file not exist!"}},
        {"no public key", nullptr, [](const RunFlow& f) { return with(f.base(), {"--signature_pub_key=none"}); }, 238,
         {"signature_pub_key file not exist!"}},
        {"no firmware", nullptr, [](const RunFlow& f) { return with(f.base(), {"-f", "none.bin"}); }, 238,
         {"[sign] file not exsit:none.bin", "[sign] qstr file not exsit:none.bin"}},
        // -19, -20
        {"product.json is a folder", [](RunFlow& f) { ::mkdir((f.dir + "/pj").c_str(), 0700); },
         [](const RunFlow& f) { return with(f.base(), {"--product_json_path=pj"}); }, 237, {}},
        {"product.json cut short", [](RunFlow& f) { writeText(f.dir + "/product.json", "{\"product_id\" : 1,"); },
         plain, 236, {"parse product json file failed"}},
        {"product id as text", [](RunFlow& f) { writeText(f.dir + "/product.json", "{\"product_id\" : \"7\"}"); },
         plain, 236, {"parse product json file failed"}},
        {"document is a list", [](RunFlow& f) { writeText(f.dir + "/product.json", "[1, 2]"); }, plain, 236,
         {"parse product json file failed"}},
        {"negative sign type", [](RunFlow& f) { writeText(f.dir + "/product.json", "{\"sign_type\" : -1}"); },
         plain, 236, {"parse product json file failed"}},
        // -21
        {"suffix elf", [](RunFlow& f) { writeText(f.dir + "/fw.elf", "x"); },
         [](const RunFlow& f) { return with(f.base(), {"-f", "fw.elf"}); }, 235,
         {"[sign] the suffix is wrong,it should be .bin/.hex"}},
        // -22, -23
        {"RSA product on a chip with ECDSA only", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-t", "2"}); }, 234, {"RSA sign type did not support!"}},
        {"ECDSA product on a chip with RSA only", nullptr,
         [](const RunFlow& f) { return with(f.ecdsaBase(), {"-t", "0"}); }, 234,
         {"ECDSA sign type did not support!"}},
        {"RSA product, ECDSA build", nullptr, [](const RunFlow& f) { return with(f.base(), {"-f", "fw_ecdsa.bin"}); },
         233, {"RSA sign type did not match!"}},
        {"RSA product, ECDSA build, encrypting", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-f", "fw_ecdsa.bin", "--operation=encryptandsign"}); }, 233,
         {"EncryptAndSign RSA sign type did not match!"}},
        {"ECDSA product, RSA build", nullptr, [](const RunFlow& f) { return with(f.ecdsaBase(), {"-f", "fw.bin"}); },
         233, {"ECDSA sign type did not match!"}},
        {"ECDSA product, RSA build, encrypting", nullptr,
         [](const RunFlow& f) { return with(f.ecdsaBase(), {"-f", "fw.bin", "--operation=encryptandsign"}); }, 233,
         {"EncryptAndSign ECDSA sign type did not match!"}},
        // -24 .. -27
        {"ECDSA public key of another key", [](RunFlow& f) { writeBytes(f.dir + "/ec_sign_pub.key", makeEcKeys().point); },
         ecdsa, 232, {"sign_pub.key is not the public key of sign.key!", "Sign failed!"}},
        {"ECDSA public key in DER form", [](RunFlow& f) {
             // Re-encodes the same point as SubjectPublicKeyInfo DER. The key is the right one,
             // only its file format is wrong.
             writeBytes(f.dir + "/ec_sign_pub.key", ecPublicDer(readBytes(f.dir + "/ec_sign_pub.key")));
         },
         ecdsa, 232, {"sign_pub.key is not the public key of sign.key!"}},
        {"ECDSA, public key of another key, encrypting",
         [](RunFlow& f) { writeBytes(f.dir + "/ec_sign_pub.key", makeEcKeys().point); },
         [](const RunFlow& f) { return with(f.ecdsaBase(), {"--operation=encryptandsign"}); }, 231,
         {"EncryptAndSign ECDSA failed!"}},
        {"ECDSA, random number zero", [](RunFlow& f) { writeBytes(f.dir + "/rand.bin", Bytes(32, 0)); },
         [](const RunFlow& f) { return with(f.ecdsaBase(), {"--operation=encryptandsign"}); }, 231,
         {"firmwareCipher_ecies failed!", "EncryptAndSign ECDSA failed!"}},
        {"RSA key that is no RSA-2048 key", [](RunFlow& f) { writeBytes(f.dir + "/bad.key", Bytes(100, 0x30)); },
         [](const RunFlow& f) { return with(f.base(), {"--signature_key=bad.key"}); }, 230,
         {"firmwareCipher_init failed!", "Sign failed!"}},
        {"RSA sign of a body beyond what the ECIES step can hold",
         [](RunFlow& f) { f.writeBuild("big.bin", false, 16777088 + 16); },
         [](const RunFlow& f) { return with(f.base(), {"-f", "big.bin", "-z", "51200"}); }, 230,
         {"firmware too large to sign with ECIES: ", " bytes, at most 16777088 bytes", "firmwareCipher_ecies failed!",
          "Sign failed!"}},
        {"RSA, random number at the group order", [](RunFlow& f) {
             // n of P-256, little-endian: refused as an ephemeral scalar.
             writeBytes(f.dir + "/rand.bin",
                        reversed({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51}));
         },
         [](const RunFlow& f) { return with(f.base(), {"--operation=encryptandsign"}); }, 229,
         {"firmwareCipher_ecies failed!", "EncryptAndSign failed!"}},
        // -28
        {"output is a folder", [](RunFlow& f) { ::mkdir((f.dir + "/outdir").c_str(), 0700); },
         [](const RunFlow& f) { return with(f.base(), {"-o", "outdir"}); }, 228, {"SaveSecureFirmwareAs failed!"}},
        {"after the image: random output is a folder", [](RunFlow& f) { ::mkdir((f.dir + "/rdir").c_str(), 0700); },
         [](const RunFlow& f) { return with(f.base(), {"-n", "rdir"}); }, 228, {"SaveRandomAs failed!"}},
        // the parser
        {"value of ivnonce not an integer", nullptr, [](const RunFlow& f) { return with(f.base(), {"-v", "x"}); }, 1,
         {"option value is invalid: --ivnonce=x"}},
        {"required option missing", nullptr,
         [](const RunFlow& f) {
             // Dropping the first entry removes --operation, the option the expected message
             // names.
             std::vector<std::string> a = f.base();
             a.erase(a.begin());
             return a;
         },
         1, {"need option: --operation"}},
        {"ivnonce and hex change nothing", nullptr,
         [](const RunFlow& f) { return with(f.base(), {"-v", "5", "-h", "x.hex"}); }, 0, {}},
    };
    // Each case runs in isolation. Changes made by prepare never reach the next case, because
    // makeInputs rebuilds everything in a new folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives only for this iteration, so the folder and its outputs are deleted before the next
        // case.
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        makeInputs(caseDir.path().toStdString());
        if (c.prepare)
            c.prepare(*this);
        // cmd is called after prepare, so it sees the files prepare wrote.
        const RunResult r = runSealkit(dir, c.cmd(*this));
        // Standard error is printed on a mismatch to show which check the tool failed.
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char* m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        // Only successful runs and cases whose names start with "after the image" should leave an
        // image. In those cases the image is written before saving the random number fails.
        // Renaming such a case changes what it expects.
        const bool imageExpected = c.status == 0 || std::string(c.name).rfind("after the image", 0) == 0;
        // Checks base's output path. Cases that move -o elsewhere (a/b, outdir) expect it absent
        // either way.
        EXPECT_EQ(exists(dir + "/out/secure.bin"), imageExpected);
    }
}

// Shows the operation value is checked late. A wrong operation still leaves the converted firmware
// and the output folder behind, but no image.
TEST_F(RunFlow, UnknownOperationIsRefusedOnlyAfterConversionAndFolder)
{
    // The appended --operation=Sign overrides base's "sign", because the later value wins.
    const RunResult r = runSealkit(dir, with(base(), {"--operation=Sign", "-o", "newdir/img.bin"}));
    EXPECT_EQ(r.status, 254);
    // fw_fw.bin is the name the conversion step writes, and it exists before the refusal.
    EXPECT_TRUE(exists(dir + "/fw_fw.bin"));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/newdir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The created folder is private to the owner: permission bits exactly 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(exists(dir + "/newdir/img.bin"));
}

// Output and random-output paths: where the files land and with what permissions.
TEST_F(RunFlow, OutputFolders)
{
    struct Case {
        const char* output;
        const char* written;  // relative to the working folder
        const char* random;
        const char* randomWritten;
    } cases[] = {
        {"img.bin", "img.bin", "r.rnd", "r.rnd"},                   // bare name: the working folder
        {"top/img.bin", "top/img.bin", "top2/r.rnd", "top2/r.rnd"},  // directly in a new top-level folder
        {"  sp/img.bin  ", "sp/img.bin", " sp/r.rnd ", "sp/r.rnd"},  // blanks around the path
        {"./x.bin", "x.bin", "./y.rnd", "y.rnd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // All cases share the fixture's folder, so later cases see files and folders left by
        // earlier ones.
        const RunResult r = runSealkit(dir, with(base(), {"-o", c.output, "-n", c.random}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(dir + "/" + c.written));
        const std::string rnd = dir + "/" + c.randomWritten;
        // The random output is a copy of rand.bin's 32 bytes.
        EXPECT_EQ(readBytes(rnd), Bytes(32, 0x21));
        struct stat st {};
        ASSERT_EQ(::stat(rnd.c_str(), &st), 0);
        // The random number file is owner read/write only, 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat st {};
    // "top" was created by the second case and must carry mode 0700.
    ASSERT_EQ(::stat((dir + "/top").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An absolute path whose folder lies one level below an existing one.
    const std::string abs = dir + "/abs/img.bin";
    // The absolute path reaches the tool unchanged, and the tool must create "abs" inside dir.
    EXPECT_EQ(runSealkit(dir, with(base(), {"-o", abs})).status, 0);
    EXPECT_TRUE(exists(abs));
}

// The exact usage text, compared byte for byte on standard error with nothing on standard output.
TEST_F(RunFlow, UsageText)
{
    const char* kUsage =
        "usage: ./sealkit --operation=string --firmware_key=string --signature_key=string "
        "--signature_pub_key=string --product_json_path=string --ori_firmware=string --output=string "
        "--base_addr=string --flash_size=string --product_type=string [options] ... \n"
        "options:\n"
        "      --operation            operation: sign / encryptandsign (string)\n"
        "      --firmware_key         path of firmware.key (string)\n"
        "      --signature_key        path of sign.key (string)\n"
        "      --signature_pub_key    path of sign_pub.key (string)\n"
        "      --product_json_path    path of product.json (string)\n"
        "  -r, --rand_number          path of 32 bytes random numbers (string [=])\n"
        "  -f, --ori_firmware         path of firmware before encrypted and signed and with infoheader(48bytes) "
        "(string)\n"
        "  -o, --output               path to save encrypted and signed firmware (string)\n"
        "  -n, --random_output        path to save 32 bytes random numbers (string [=])\n"
        "  -v, --ivnonce              using custom ivnonce (int [=0])\n"
        "  -a, --base_addr            using custom base_addr, hex format(string) (string)\n"
        "  -z, --flash_size           flash size of the chip(string) KBytes (string)\n"
        "  -t, --product_type         type of the chip(string)(0:VT714x, 1:VT7390, 2:VT602x, 4:VT7381, "
        "5:VT83xx) (string)\n"
        "  -h, --hex                  generate hex file (string [=])\n"
        "      --help                 print this message\n";
    // A link named sealkit in dir, so the program is started as "./sealkit" and the name that
    // opens the usage line matches the expected text.
    ASSERT_EQ(::symlink(SEALKIT_BIN, (dir + "/sealkit").c_str()), 0);
    // No arguments at all and --help both print the usage and exit with 0.
    for (const std::vector<std::string>& a : {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        const RunResult r = runSealkit(dir, a, "./sealkit");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
    // A refused command line: the first error, then the same text.
    const RunResult r = runSealkit(dir, {"--operation=sign", "-?"}, "./sealkit");
    // Parser errors exit with 1. Only the first error is printed, before the usage text.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("undefined short option: -?\n") + kUsage);
}

// A sealkit run in dir that is not waited for; its output goes nowhere.
pid_t startSealkit(const std::string& dir, const std::vector<std::string>& args)
{
    // argv[0] is the program path. The strings in all must outlive execv, which is why they are
    // built before fork and only pointed into.
    std::vector<std::string> all = {SEALKIT_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // In the child, any failure ends it with _exit(127), so the test process's cleanup code never
    // runs in the copy.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // The working folder is changed before output is redirected. Standard output and standard
        // error both go to /dev/null, so nothing is captured.
        if (::chdir(dir.c_str()) != 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(127);
        ::execv(SEALKIT_BIN, argv.data());
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 if fork failed, which the caller asserts against.
    return pid;
}

// Names in folder that begin with prefix, joined by blanks.
std::string namesStartingWith(const std::string& folder, const std::string& prefix)
{
    // Returns an empty string when the folder cannot be opened or nothing matches. Names come in
    // readdir order.
    std::string found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found += (found.empty() ? "" : " ") + std::string(e->d_name);
        ::closedir(d);
    }
    return found;
}

using Interrupted = RunFlow;

// SIGINT or SIGTERM at any moment of a run: the image's temporary goes with the process,
// and the image is either absent or whole.
TEST_F(Interrupted, NoTemporaryIsLeftAndTheImageIsWholeOrAbsent)
{
    using Clock = std::chrono::steady_clock;
    // Big enough that writing the image takes a while.
    writeBuild("big.bin", false, 4 << 20);
    // -z 51200 is needed because the default 1024 KB flash cannot hold a 4 MiB build.
    const std::vector<std::string> args = with(base(), {"-f", "big.bin", "-z", "51200"});
    const std::string out = dir + "/out";
    const std::string image = out + "/secure.bin";

    // One run that is left to finish. It gives a reference image and a run time for placing the
    // signals.
    const Clock::time_point t0 = Clock::now();
    const RunResult first = runSealkit(dir, args);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto runTime = Clock::now() - t0;
    const Bytes whole = readBytes(image);
    // (4 << 20) + 904 = 4195208 bytes: the 4 MiB body, the 48-byte info header and the 856 bytes
    // expectSecureImage expects on top of the input.
    ASSERT_EQ(whole.size(), (4u << 20) + 904);

    // Counts runs where the temporary file was seen before the signal was sent.
    int caughtWriting = 0;
    // Two signals times 12 moments gives 24 interrupted runs.
    for (int sig : {SIGINT, SIGTERM}) {
        // Moments spread over the run, then moments after the temporary shows up.
        for (int moment = 0; moment < 12; ++moment) {
            // Moments 0 to 5 sleep runTime·moment/6. Moment 0 signals at once, and moment 3
            // signals halfway through the reference run's time.
            const bool spread = moment < 6;
            SCOPED_TRACE(std::to_string(sig) + (spread ? " at sixth " : " writing, try ") + std::to_string(moment));
            ::unlink(image.c_str());
            const pid_t pid = startSealkit(dir, args);
            ASSERT_GT(pid, 0);
            int status = 0;
            bool ended = false;
            if (spread) {
                std::this_thread::sleep_for(runTime * moment / 6);
            } else {
                // Until the temporary is there (or the run is over).
                while (namesStartingWith(out, "secure.bin.").empty() && !ended)
                    ended = ::waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) {
                    // After the temporary is seen, the wait before the signal is 200·(moment−6)
                    // µs: 0 µs at moment 6 up to 1000 µs at moment 11.
                    ++caughtWriting;
                    ::usleep(static_cast<useconds_t>(200 * (moment - 6)));
                }
            }
            // A process already reaped by the poll must not be signalled or waited for again.
            if (!ended) {
                ::kill(pid, sig);
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            }
            // Either the signal ended the process or the run finished with status 0 before the
            // signal arrived. Exiting with any other status fails.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << status;
            // No temporary may remain, however the process ended.
            EXPECT_EQ(namesStartingWith(out, "secure.bin."), "");
            if (exists(image)) {
                const Bytes got = readBytes(image);
                // A present image must have the full size. A partly written file fails here.
                ASSERT_EQ(got.size(), whole.size());
                // "sign" leaves the body as it was; the header's signature differs from run to run.
                EXPECT_TRUE(std::equal(got.begin(), got.end() - 904, whole.begin()));
                // The marker word sits at offset size − 856, right after the copied input, as
                // expectSecureImage checks.
                EXPECT_EQ(le32(got, got.size() - 856), 0xDEADBEEFu);
            }
        }
    }
    // The temporary's own moments were reached, not only the run's ends.
    EXPECT_GT(caughtWriting, 0);
}

}  // namespace
