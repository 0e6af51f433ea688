// mintkey as a process: command line, usage text, exit statuses and the messages that
// are a failed run's only outcome. No failing case leaves a file in the output folder.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mintkeytest.h"

using namespace mktest;

namespace {

// Expected standard error of a usage-only run, byte for byte. Its first line names the program as
// started, here "./mintkey", which is the argv0 WorkDir::run passes by default. Each option line
// ends with its type and, for an optional one, its default in brackets.
const char USAGE[] =
    "usage: ./mintkey --product_args=string --output=string [options] ... \n"
    "options:\n"
    "  -a, --product_args    a json file which describe all product arguments (string)\n"
    "  -o, --output          where mintkey generate (string)\n"
    "  -f, --firmware_key    identify filename of firmware key, if not set, generate random firmware key (string [=])\n"
    "  -i, --product_id      identify product id, don't use product id in product_args (int [=0])\n"
    "  -n, --product_name    identify product name, don't use product name in product_args (string [=])\n"
    "  -b, --batch_efuse     number of generated eFuse group (unsigned int [=0])\n"
    "  -s, --sign_type       signature algorithm, don't use signature type in product_args (string [=])\n"
    "      --help            print this message\n";

// Standard error without the log lines glog copies there.
std::string withoutLogLines(const std::string& err)
{
    // Matches a glog prefix: an optional terminal colour escape, a severity letter I, W, E or F,
    // eight digits, a time, a thread id, then "file:line] ". It is static, so the pattern compiles
    // once for all calls.
    static const std::regex logLine("^(\x1b\\[[0-9;]*m)?[IWEF][0-9]{8} [0-9:.]+ +[0-9]+ [^ ]+:[0-9]+\\] ");
    // Works line by line, and every kept line gets "\n" back, so a last line without a newline
    // gains one. For example, "a\n" followed by "I0101 ... x.cc:5] y\n" gives "a\n". Empty input
    // gives "".
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line))
        if (!std::regex_search(line, logLine))
            kept += line + "\n";
    return kept;
}

// True when a log line "<file>:<line>] <text>" appears in the text.
bool logged(const std::string& text, const std::string& message)
{
    // The "] " that closes a glog prefix must come right before the message. The message is
    // matched as a prefix, so longer text that starts with it also counts.
    return text.find("] " + message) != std::string::npos;
}

// Three command lines: none, --help alone, and --help followed by options that would be errors on
// their own. The last shows that --help wins over "-?" and "-i x": usage only, status 0.
TEST(MintkeyCommandLine, HelpAndEmptyCommandLineShowUsageOnly)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 std::vector<std::string>{"--help"},
                                                 std::vector<std::string>{"--help", "-?", "-i", "x"}}) {
        // A fresh folder each pass, so log_mintkey and its mode come from this run alone.
        WorkDir wd;
        const Result r = wd.run(args);
        // Labels failures by the first argument, or "(none)" for the empty command line.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // glog copies its lines to standard error, so only what remains after removing them must
        // equal USAGE exactly.
        EXPECT_EQ(withoutLogLines(r.err), USAGE);
        // Logging starts before the command line is looked at.
        EXPECT_EQ(modeOf(wd.file("log_mintkey")), 0700u);
        // Reads every regular file in log_mintkey, so these checks do not depend on how glog names
        // its files.
        const std::string log = wd.logText();
        EXPECT_TRUE(logged(log, "mintkey version:1.2.41.0823")) << log;
        EXPECT_TRUE(logged(log, "mintkey start")) << log;
    }
}

// Each case gives status 1, nothing on standard output, and on standard error exactly one error
// line (the first one found) followed by the usage. The command line takes product_id only in
// decimal and within 0..65535 ("0x10" and "-1" are refused), and batch_efuse must not be negative.
TEST(MintkeyCommandLine, ErrorsShowTheFirstErrorAndUsageWithStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string firstError;
    };
    // "-i 65536" is refused here with status 1, while product_id 65536 inside the JSON passes
    // parsing and only fails the check, with 255 (see checkFailures).
    const std::vector<Case> cases = {
        {{"-?"}, "undefined short option: -?"},
        {{"-a", "p.json", "-o", "out", "-i", "65536"}, "option value is invalid: --product_id=65536"},
        {{"-a", "p.json", "-o", "out", "-i", "-1"}, "option value is invalid: --product_id=-1"},
        {{"-a", "p.json", "-o", "out", "--product_id=0x10"}, "option value is invalid: --product_id=0x10"},
        {{"-a", "p.json", "-o", "out", "-b", "-1"}, "option value is invalid: --batch_efuse=-1"},
        {{"-a", "p.json", "-o", "out", "--colour"}, "undefined option: --colour"},
        {{"-a", "p.json"}, "need option: --output"},
        {{"-o", "out", "-a"}, "option needs value: --product_args"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstError);
        WorkDir wd;
        // A valid p.json, so a case can fail only on its options and never on the file.
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        const Result r = wd.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(withoutLogLines(r.err), c.firstError + "\n" + USAGE);
        // Option errors stop the run before any output folder is made.
        EXPECT_FALSE(exists(wd.file("out")));
    }
}

// The usage names the program as argv[0] was given, not as the binary is named: run passes
// "/opt/tools/mintkey" as argv0 while execv still starts MINTKEY_BIN.
TEST(MintkeyCommandLine, ProgramPathAsStartedNamesTheUsage)
{
    WorkDir wd;
    const Result r = wd.run({}, "/opt/tools/mintkey");
    const std::string usage = withoutLogLines(r.err);
    // Takes the text up to and including the first newline. With no newline, npos + 1 wraps to 0
    // and the empty string fails the comparison.
    EXPECT_EQ(usage.substr(0, usage.find('\n') + 1),
              "usage: /opt/tools/mintkey --product_args=string --output=string [options] ... \n");
}

// A failed run: its status, "failed" on standard output, the log lines that explain it.
struct FailCase {
    // Label given to SCOPED_TRACE.
    const char* name;
    const char* json;                 // content of p.json; null: no such file
    std::vector<std::string> args;    // after -a p.json -o out
    // Expected exit status.
    int status;
    // Each entry must appear in standard error as a log message, and the last one also in the log
    // files. So the list must not be empty, because expectFailures calls back().
    std::vector<std::string> messages;
};

// Fixtures for all failure cases: keys of 0, 10 and 31 bytes, and 32-byte keys equal to zero, all
// 0xFF (above n) and n itself. Each of the three 32-byte keys falls outside 1 <= k < n. It also
// makes a folder to use as a key path, a plain file to use as an output path, and a folder to use
// as an arguments path.
void prepareKeys(const WorkDir& wd)
{
    writeText(wd.file("empty.key"), "");
    writeText(wd.file("short.key"), "0123456789");
    writeText(wd.file("k31.key"), std::string(31, 'k'));
    // The count constructor keeps all 32 NUL bytes, which a C string literal would not.
    writeText(wd.file("zero.key"), std::string(32, '\0'));
    writeText(wd.file("ff.key"), std::string(32, '\xFF'));
    const Bytes n = p256OrderLittleEndian();
    // n is written in the little-endian order in which firmware.key is read.
    writeText(wd.file("n.key"), std::string(n.begin(), n.end()));
    mkdir(wd.file("keydir").c_str(), 0700);
    writeText(wd.file("plain"), "a file, not a folder");
    mkdir(wd.file("argsdir").c_str(), 0700);
}

const char PARSE_FAILED[] = "parsing product args failed!";
const char CHECK_FAILED[] = "CheckProductArguments failed!";
const char MINTKEY_FAILED[] = "mintkey failed!";
// States the rule that the zero, all-0xFF and n keys break.
const char NO_SCALAR[] = "firmware key is no P-256 private key (little-endian k with 1 <= k < n)!";

// Cases that end while reading or parsing p.json. Each ends with PARSE_FAILED and status 255,
// except an absent file, which stops earlier with its own message and 238. Wrong JSON types, a
// product_id beyond 32 bits, an absent swd_enable or product_name, malformed or empty text and a
// non-object top level all fail here. Giving -n does not make product_name optional.
const std::vector<FailCase>& parseFailures()
{
    // Built once on the first call and shared by later calls.
    static const std::vector<FailCase> cases = {
        {"args file missing", nullptr, {}, 238, {"product arguments file not exist!"}},
        {"no product_name, though given on the command line",
         "{\"product_id\": 1, \"security_enable\": true, \"swd_enable\": true}", {"-n", "given"}, 255,
         {PARSE_FAILED}},
        {"null product_name", "{\"product_name\": null, \"security_enable\": true, \"swd_enable\": true}",
         {}, 255, {PARSE_FAILED}},
        {"product_name a number", "{\"product_name\": 7, \"security_enable\": true, \"swd_enable\": true}",
         {}, 255, {PARSE_FAILED}},
        {"product_id a string",
         "{\"product_name\": \"p\", \"product_id\": \"4660\", \"security_enable\": true, \"swd_enable\": true}",
         {}, 255, {PARSE_FAILED}},
        {"product_id beyond 32 bits",
         "{\"product_name\": \"p\", \"product_id\": 4294967296, \"security_enable\": true, \"swd_enable\": true}",
         {}, 255, {PARSE_FAILED}},
        {"security_enable as 1", "{\"product_name\": \"p\", \"security_enable\": 1, \"swd_enable\": true}", {},
         255, {PARSE_FAILED}},
        {"swd_enable missing", "{\"product_name\": \"p\", \"security_enable\": true}", {}, 255, {PARSE_FAILED}},
        {"sign_type a string",
         "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true, \"sign_type\": \"1\"}", {}, 255,
         {PARSE_FAILED}},
        {"malformed JSON", "{\"product_name\": \"p\", \"security_enable\": tru", {}, 255, {PARSE_FAILED}},
        {"empty file", "", {}, 255, {PARSE_FAILED}},
        {"top level an array", "[{\"product_name\": \"p\"}]", {}, 255, {PARSE_FAILED}},
        {"top level a string", "\"product_name\"", {}, 255, {PARSE_FAILED}},
        {"args path a folder", nullptr, {"-a", "argsdir"}, 255, {PARSE_FAILED}},
    };
    return cases;
}

// Arguments that parse but fail the check. Most end with CHECK_FAILED and then MINTKEY_FAILED.
// Batch counts 0 and 1 end instead with "Create batch efuse failed!". A product_id of 65536 or -5
// gets this far, unlike 4294967296, which fails parsing. sign_type 2 appears in its message as the
// raw byte 2, not the digit. An empty -n overrides the file's name, and adding -b does not skip
// the key check.
const std::vector<FailCase>& checkFailures()
{
    static const std::vector<FailCase> cases = {
        {"sign_type 2",
         "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true, \"sign_type\": 2}", {}, 255,
         {std::string("invalid sign type[\x02]!"), CHECK_FAILED, MINTKEY_FAILED}},
        {"empty product name given", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-n", ""}, 255, {"empty product name!", CHECK_FAILED, MINTKEY_FAILED}},
        {"empty product name in the file", "{\"product_name\": \"\", \"security_enable\": true, \"swd_enable\": true}",
         {}, 255, {"empty product name!", CHECK_FAILED, MINTKEY_FAILED}},
        {"product id above 65535",
         "{\"product_name\": \"p\", \"product_id\": 65536, \"security_enable\": true, \"swd_enable\": true}", {}, 255,
         {"invalid product id[65536]!", CHECK_FAILED, MINTKEY_FAILED}},
        {"negative product id",
         "{\"product_name\": \"p\", \"product_id\": -5, \"security_enable\": true, \"swd_enable\": true}", {}, 255,
         {"invalid product id[-5]!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key file missing", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "nothing.key"}, 255, {"firmware key file not exist!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key path empty", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"--firmware_key="}, 255, {"firmware key file not exist!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key file empty", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "empty.key"}, 255, {"firmware key is empty!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key path a folder", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "keydir"}, 255, {"firmware key is empty!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key of 10 bytes", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "short.key"}, 255, {"firmware key is shorter than 32 bytes!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key of 31 bytes", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "k31.key"}, 255, {"firmware key is shorter than 32 bytes!", CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key zero", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "zero.key"}, 255, {NO_SCALAR, CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key all 0xFF", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "ff.key"}, 255, {NO_SCALAR, CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key n", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "n.key"}, 255, {NO_SCALAR, CHECK_FAILED, MINTKEY_FAILED}},
        {"firmware key n, with a batch", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-f", "n.key", "-b", "3"}, 255, {NO_SCALAR, CHECK_FAILED, MINTKEY_FAILED}},
        {"batch count 0", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"-b", "0"}, 255, {"invalid batch count[0], at least 2!", "Create batch efuse failed!"}},
        {"batch count 1", "{\"product_name\": \"p\", \"security_enable\": true, \"swd_enable\": true}",
         {"--batch_efuse", "1"}, 255, {"invalid batch count[1], at least 2!", "Create batch efuse failed!"}},
    };
    return cases;
}

void expectFailures(const std::vector<FailCase>& cases)
{
    // Each case runs in its own folder with every fixture made.
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir wd;
        prepareKeys(wd);
        // A null json leaves p.json absent. "args path a folder" still gets 255 rather than 238,
        // so its later "-a argsdir" is the path that was read.
        if (c.json)
            writeText(wd.file("p.json"), c.json);
        std::vector<std::string> args = {"-a", "p.json", "-o", "out"};
        // Case options come after "-a p.json -o out".
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = wd.run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "failed\n");
        for (const std::string& m : c.messages)
            EXPECT_TRUE(logged(r.err, m)) << "missing: " << m << "\n" << r.err;
        // Only the final message is also required in the log files.
        EXPECT_TRUE(logged(wd.logText(), c.messages.back()));
        // Refused before the first write: no output folder, no temporary beside it.
        EXPECT_FALSE(exists(wd.file("out")));
        // Only the top level of the folder is listed, where a temporary beside "out" would be.
        for (const std::string& n : listDir(wd.path()))
            EXPECT_EQ(n.find(".mintkey-incomplete"), std::string::npos) << n;
    }
}

TEST(MintkeyFailures, ArgumentsFileMissingOrUnreadable)
{
    // Runs each case from parseFailures through expectFailures.
    expectFailures(parseFailures());
}

TEST(MintkeyFailures, ArgumentsThatFailTheCheck)
{
    // Runs each case from checkFailures through expectFailures.
    expectFailures(checkFailures());
}

// An output path that is a plain file, one whose parent does not exist, and an empty one all give
// status 226 and "failed". Only the first two log an attempt to create the path. The creation
// failure is logged as the path glued to "failed!".
TEST(MintkeyFailures, OutputFolderThatCannotBeMadeGives226)
{
    struct Case {
        std::vector<std::string> output;   // the option as given
        std::vector<std::string> logged;
        bool triesToCreate;
    };
    const Case cases[] = {
        {{"-o", "plain"}, {"output path not exist, creating path: plain", "creating path : plainfailed!"}, true},
        {{"-o", "missing/parent"},
         {"output path not exist, creating path: missing/parent", "creating path : missing/parentfailed!"},
         true},
        // Refused before any key is made: no folder to make them in.
        {{"-o", ""}, {"output path is empty!"}, false},
        {{"--output="}, {"output path is empty!"}, false},
    };
    for (const Case& c : cases) {
        // Label: "-o 'plain'" for a two-word option, or "--output=" as it stands.
        const std::string what = c.output.size() == 2 ? c.output[0] + " '" + c.output[1] + "'" : c.output[0];
        SCOPED_TRACE(what);
        WorkDir wd;
        prepareKeys(wd);
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        // log_mintkey is made ahead of time so that the listing taken before the run already holds
        // it. Otherwise the run's own log folder would show up as a difference.
        mkdir(wd.file("log_mintkey").c_str(), 0700);
        std::vector<std::string> before = listDir(wd.path());
        std::vector<std::string> args = {"-a", "p.json"};
        args.insert(args.end(), c.output.begin(), c.output.end());
        const Result r = wd.run(args);
        EXPECT_EQ(r.status, 226);
        EXPECT_EQ(r.out, "failed\n");
        for (const std::string& m : c.logged)
            EXPECT_TRUE(logged(r.err, m)) << "missing: " << m << "\n" << r.err;
        // Checked both ways: an empty path must not reach the creation attempt.
        EXPECT_EQ(logged(r.err, "output path not exist"), c.triesToCreate) << r.err;
        // A failed creation must leave the plain file's content untouched.
        EXPECT_EQ(readText(wd.file("plain")), "a file, not a folder");
        // Nothing made: no folder, no temporary one, no key file.
        std::vector<std::string> after = listDir(wd.path());
        // readdir order is not fixed, so both listings are sorted before they are compared.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
}

// An existing folder is not recreated. Its mode 0755 and its earlier content stay as they were,
// and the run still succeeds. The success message glues "in" to the path as it is logged.
TEST(MintkeyFailures, ExistingOutputFolderIsUsedAsItIs)
{
    WorkDir wd;
    writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
    mkdir(wd.file("out").c_str(), 0755);
    writeText(wd.file("out/notes.txt"), "kept");
    const Result r = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "successfully\n");
    EXPECT_FALSE(logged(r.err, "output path not exist"));
    EXPECT_TRUE(logged(r.err, "mintkey successfully inout")) << r.err;
    EXPECT_EQ(modeOf(wd.file("out")), 0755u);
    EXPECT_EQ(readText(wd.file("out/notes.txt")), "kept");
}

// A folder mintkey creates itself gets mode 0700. The same run without the folder in place
// contrasts with the 0755 that an existing folder keeps.
TEST(MintkeyFailures, NewOutputFolderIsPrivate)
{
    WorkDir wd;
    writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
    const Result r = wd.run({"-a", "p.json", "-o", "fresh", "-s", "ecdsa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(modeOf(wd.file("fresh")), 0700u);
}

} // namespace
