// Option parser: usage layout, value forms, readers, error texts and how the
// process ends (status and exact standard error / output of a child process).
#include "cmdline.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Builder = std::function<void(cmdline::parser &)>;

// The option table of mintkey.
void mintkeyOptions(cmdline::parser &p)
{
    // The declaration order fixes both the usage line, where the required options appear as
    // --name=type, and the order of the option rows in kMintkeyUsage.
    p.add<std::string>("product_args", 'a', "a json file which describe all product arguments", true, "");
    p.add<std::string>("output", 'o', "where mintkey generate", true, "");
    p.add<std::string>("firmware_key", 'f',
                       "identify filename of firmware key, if not set, generate random firmware key", false, "");
    // The range_reader limits product_id to 0..65535. A value outside that range comes back as
    // "option value is invalid", as the reader cases show.
    p.add<int>("product_id", 'i', "identify product id, don't use product id in product_args", false, 0,
               cmdline::range_reader<int>(0, 0xFFFF));
    p.add<std::string>("product_name", 'n', "identify product name, don't use product name in product_args",
                       false, "");
    p.add<unsigned int>("batch_efuse", 'b', "number of generated eFuse group", false, 0);
    p.add<std::string>("sign_type", 's', "signature algorithm, don't use signature type in product_args", false,
                       "");
    // An add without a type declares a flag that takes no value. Short name 0 prints as a blank
    // short column ("      --help").
    p.add("help", 0, "print this message");
}

// The option table of sealkit.
void sealkitOptions(cmdline::parser &p)
{
    // Options with short name 0 print with the short column blank. The width of the name column
    // follows the longest name, here signature_pub_key.
    p.add<std::string>("operation", 0, "operation: sign / encryptandsign", true, "");
    p.add<std::string>("firmware_key", 0, "path of firmware.key", true, "");
    p.add<std::string>("signature_key", 0, "path of sign.key", true, "");
    p.add<std::string>("signature_pub_key", 0, "path of sign_pub.key", true, "");
    p.add<std::string>("product_json_path", 0, "path of product.json", true, "");
    p.add<std::string>("rand_number", 'r', "path of 32 bytes random numbers", false, "");
    p.add<std::string>("ori_firmware", 'f',
                       "path of firmware before encrypted and signed and with infoheader(48bytes)", true, "");
    p.add<std::string>("output", 'o', "path to save encrypted and signed firmware", true, "");
    p.add<std::string>("random_output", 'n', "path to save 32 bytes random numbers", false, "");
    p.add<int>("ivnonce", 'v', "using custom ivnonce", false, 0);
    p.add<std::string>("base_addr", 'a', "using custom base_addr, hex format(string)", true, "");
    p.add<std::string>("flash_size", 'z', "flash size of the chip(string) KBytes", true, "");
    p.add<std::string>("product_type", 't',
                       "type of the chip(string)(0:VT714x, 1:VT7390, 2:VT602x, 4:VT7381, 5:VT83xx)", true, "");
    // The hex option takes 'h', so help is declared with no short name.
    p.add<std::string>("hex", 'h', "generate hex file", false, "");
    p.add("help", 0, "print this message");
}

// Only optional options: an empty command line parses.
void optionalOnly(cmdline::parser &p)
{
    p.add<int>("count", 'c', "how many", false, 1);
    // A flag takes no value, so "--verbose=yes" is refused.
    p.add("verbose", 'v', "talk more");
}

// Two options sharing a short name.
void ambiguousShort(cmdline::parser &p)
{
    // Declaring both options with 'x' does not throw. The ambiguity is reported at parse, even
    // when -x never appears on the command line.
    p.add<std::string>("first", 'x', "one", true, "");
    p.add<std::string>("second", 'x', "two", false, "");
    p.add("help", 0, "print this message");
}

// Holds pointers into the strings of args, so args must outlive the Argv. The trailing null
// mirrors a real argv, and argc leaves it out.
struct Argv {
    explicit Argv(const Args &args)
    {
        for (const auto &a : args)
            ptrs.push_back(a.c_str());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(ptrs.size()) - 1; }
    const char *const *argv() const { return ptrs.data(); }
    std::vector<const char *> ptrs;
};

bool parse(cmdline::parser &p, const Args &args)
{
    Argv a(args);
    return p.parse(a.argc(), a.argv());
}

// These differ from the 0 and 1 that parse_check exits with. They tell "parse_check returned" and
// "an exception escaped" apart from its own endings.
constexpr int kReturned = 77; // child status when parse_check let the run go on
constexpr int kThrew = 78;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file, which comes only once every write end of the pipe is closed, then
// closes the read end.
std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Runs parse_check in a child process and records how it ended.
Outcome runParseCheck(const Builder &build, const Args &args)
{
    // Flushing before fork keeps buffered output of the test runner from being copied into the
    // child and written to its pipes, where it would pollute the captured text.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int outPipe[2], errPipe[2];
    // On failure the default Outcome, status -1, makes the caller's expectations fail.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output and standard error of the child now go to the pipes. Closing the
        // original descriptors leaves descriptors 1 and 2 as the only write ends the child holds.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // The child must never fall back into the test runner.
        int status = kReturned;
        try {
            cmdline::parser p;
            build(p);
            Argv a(args);
            p.parse_check(a.argc(), a.argv());
        } catch (...) {
            status = kThrew;
        }
        std::cout.flush();
        std::fflush(nullptr);
        // _exit skips the destructors and exit handlers of the test runner. The streams are
        // flushed just before because _exit does not flush them.
        _exit(status);
    }
    // The parent must drop its write ends, or drain would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome o;
    // Both pipes are read to end of file before the child is reaped, and standard error is read
    // first.
    o.err = drain(errPipe[0]);
    o.out = drain(outPipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal is recorded as -1.
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return o;
}

// Usage text as the parser shows it after parsing these arguments.
std::string usageAfter(const Builder &build, const Args &args)
{
    // The usage text depends on the parse: the program name comes from argv[0] of the first parse,
    // and parse_check may add a help option. The expected error output is built with the same
    // builder and arguments, so it matches what the child printed.
    cmdline::parser p;
    build(p);
    parse(p, args);
    return p.usage();
}

const char *const kMintkeyUsage =
    "usage: ./mintkey --product_args=string --output=string [options] ... \n"
    "options:\n"
    "  -a, --product_args    a json file which describe all product arguments (string)\n"
    "  -o, --output          where mintkey generate (string)\n"
    "  -f, --firmware_key    identify filename of firmware key, if not set, generate random firmware key "
    "(string [=])\n"
    "  -i, --product_id      identify product id, don't use product id in product_args (int [=0])\n"
    "  -n, --product_name    identify product name, don't use product name in product_args (string [=])\n"
    "  -b, --batch_efuse     number of generated eFuse group (unsigned int [=0])\n"
    "  -s, --sign_type       signature algorithm, don't use signature type in product_args (string [=])\n"
    "      --help            print this message\n";

const char *const kSealkitUsage =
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

TEST(CmdlineUsage, MintkeyLayout)
{
    EXPECT_EQ(usageAfter(mintkeyOptions, {"./mintkey"}), kMintkeyUsage);
}

TEST(CmdlineUsage, SealkitLayout)
{
    EXPECT_EQ(usageAfter(sealkitOptions, {"./sealkit"}), kSealkitUsage);
}

TEST(CmdlineUsage, ProgramNameComesFromFirstParse)
{
    cmdline::parser p;
    optionalOnly(p);
    // Before any parse the program name is empty, which gives two spaces after "usage:". The later
    // parse of "second" leaves the name taken from "first".
    EXPECT_EQ(p.usage().rfind("usage:  [options] ... \n", 0), 0u);
    parse(p, {"first"});
    parse(p, {"second"});
    EXPECT_EQ(p.usage(),
              "usage: first [options] ... \n"
              "options:\n"
              "  -c, --count      how many (int [=1])\n"
              "  -v, --verbose    talk more\n");
}

// Each user error once, as the first error: status 1, the text, a newline and
// the usage on standard error, nothing on standard output.
struct ErrorCase {
    const char *what;
    Builder build;
    Args args;
    std::string error;
};

// Each case runs in a child process. The standard error must be exactly the error text, a newline,
// then the usage for the same arguments.
TEST(CmdlineCheck, EachErrorEndsWithStatusOneAndUsage)
{
    const std::vector<ErrorCase> cases = {
        {"no argument 0", mintkeyOptions, {}, "argument number must be longer than 0"},
        {"shared short name", ambiguousShort, {"./t", "--first", "v"}, "short option 'x' is ambiguous"},
        {"unknown long", mintkeyOptions, {"./mintkey", "--nope", "-a", "p", "-o", "d"}, "undefined option: --nope"},
        {"lone double dash", mintkeyOptions, {"./mintkey", "--", "-a", "p", "-o", "d"}, "undefined option: --"},
        {"value missing", mintkeyOptions, {"./mintkey", "-a", "p", "--output"}, "option needs value: --output"},
        {"bad value", mintkeyOptions, {"./mintkey", "-a", "p", "-o", "d", "--product_id=65536"},
         "option value is invalid: --product_id=65536"},
        {"unknown short", mintkeyOptions, {"./mintkey", "-?", "-a", "p", "-o", "d"}, "undefined short option: -?"},
        {"required missing", mintkeyOptions, {"./mintkey", "-a", "p"}, "need option: --output"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = runParseCheck(c.build, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.error + "\n" + usageAfter(c.build, c.args));
        EXPECT_EQ(o.out, "");
    }
}

TEST(CmdlineCheck, OnlyTheFirstOfSeveralErrorsIsShown)
{
    cmdline::parser p;
    mintkeyOptions(p);
    // Errors collect in the order they are met. The missing required options come last, with
    // output before product_args even though product_args is declared first.
    EXPECT_FALSE(parse(p, {"./mintkey", "--nope", "-q", "--product_id=x"}));
    EXPECT_EQ(p.errors(), (std::vector<std::string>{"undefined option: --nope", "undefined short option: -q",
                                                    "option value is invalid: --product_id=x",
                                                    "need option: --output", "need option: --product_args"}));

    Outcome o = runParseCheck(mintkeyOptions, {"./mintkey", "--nope", "-q", "--product_id=x"});
    EXPECT_EQ(o.status, 1);
    // parse_check prints only the first collected error.
    EXPECT_EQ(o.err, "undefined option: --nope\n" + usageAfter(mintkeyOptions, {"./mintkey"}));
}

TEST(CmdlineCheck, EmptyCommandLineShowsUsageOnlyBecauseRequiredOptionsAreMissing)
{
    // With only the program name and required options missing, parse_check prints the usage with
    // no error line and exits 0.
    Outcome o = runParseCheck(mintkeyOptions, {"./mintkey"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, kMintkeyUsage);
    EXPECT_EQ(o.out, "");

    // Nothing required: the same empty command line parses and the run goes on.
    o = runParseCheck(optionalOnly, {"./t"});
    EXPECT_EQ(o.status, kReturned);
    EXPECT_EQ(o.err, "");
}

TEST(CmdlineCheck, HelpWinsOverErrors)
{
    // --help present gives the usage and status 0, even with an undefined option and an invalid
    // value beside it.
    Outcome o = runParseCheck(mintkeyOptions, {"./mintkey", "--nope", "--help", "--product_id=-1"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, kMintkeyUsage);
    EXPECT_EQ(o.out, "");
}

TEST(CmdlineCheck, AcceptedCommandLineGoesOn)
{
    // A plain argument such as "rest" is accepted and does not stop the run.
    Outcome o = runParseCheck(mintkeyOptions, {"./mintkey", "-a", "p.json", "-o", "out", "rest"});
    EXPECT_EQ(o.status, kReturned);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
}

TEST(CmdlineCheck, ParseCheckDeclaresHelpWhenMissing)
{
    // parse_check declares help with short '?' here, so "-?" asks for help. In mintkeyOptions help
    // already exists without a short name, so "-?" is an undefined short option.
    Outcome o = runParseCheck(optionalOnly, {"./t", "-?"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err,
              "usage: ./t [options] ... \n"
              "options:\n"
              "  -c, --count      how many (int [=1])\n"
              "  -v, --verbose    talk more\n"
              "  -?, --help       print this message\n");
}

// The long forms with "=" and with the next argument, and the short form, give
// the same values.
TEST(CmdlineParse, LongAndShortValueForms)
{
    const std::vector<Args> forms = {
        {"./mintkey", "--product_args=p.json", "--output=out", "--product_id=12", "--batch_efuse=3"},
        {"./mintkey", "--product_args", "p.json", "--output", "out", "--product_id", "12", "--batch_efuse", "3"},
        {"./mintkey", "-a", "p.json", "-o", "out", "-i", "12", "-b", "3"},
    };
    for (const auto &args : forms) {
        SCOPED_TRACE(args[1]);
        cmdline::parser p;
        mintkeyOptions(p);
        ASSERT_TRUE(parse(p, args));
        EXPECT_EQ(p.get<std::string>("product_args"), "p.json");
        EXPECT_EQ(p.get<std::string>("output"), "out");
        EXPECT_EQ(p.get<int>("product_id"), 12);
        EXPECT_EQ(p.get<unsigned int>("batch_efuse"), 3u);
        // exist is true only for options given on the command line. An option not given still
        // reads its default through get.
        EXPECT_TRUE(p.exist("product_id"));
        EXPECT_FALSE(p.exist("firmware_key"));
        EXPECT_EQ(p.get<std::string>("firmware_key"), "");
        EXPECT_FALSE(p.exist("help"));
    }
}

TEST(CmdlineParse, ValueTexts)
{
    cmdline::parser p;
    mintkeyOptions(p);
    // Text after the first "=" is the value, further "=" included; the next
    // argument is taken as value even when it starts with a dash; the later of
    // two values wins.
    ASSERT_TRUE(parse(p, {"./mintkey", "--product_args=a=b", "--output", "-x", "--firmware_key=", "-n", "one",
                          "--product_name=two"}));
    EXPECT_EQ(p.get<std::string>("product_args"), "a=b");
    EXPECT_EQ(p.get<std::string>("output"), "-x");
    EXPECT_TRUE(p.exist("firmware_key"));
    EXPECT_EQ(p.get<std::string>("firmware_key"), "");
    EXPECT_EQ(p.get<std::string>("product_name"), "two");

    // Parsing again keeps what was given and gives the same result.
    ASSERT_TRUE(parse(p, {"./mintkey", "-a", "x", "-o", "y"}));
    EXPECT_EQ(p.get<std::string>("product_name"), "two");
}

TEST(CmdlineParse, ShortGroupTakesValueOnlyForLastLetter)
{
    cmdline::parser p;
    mintkeyOptions(p);
    // In "-fo", -f needs a value but is not the last letter, so it is reported and left unset. -o,
    // the last letter, takes "out".
    EXPECT_FALSE(parse(p, {"./mintkey", "-a", "p", "-fo", "out"}));
    EXPECT_EQ(p.errors(), (std::vector<std::string>{"option needs value: --firmware_key"}));
    EXPECT_EQ(p.get<std::string>("output"), "out");
    EXPECT_FALSE(p.exist("firmware_key"));

    // A short valued option with nothing after it.
    cmdline::parser q;
    mintkeyOptions(q);
    EXPECT_FALSE(parse(q, {"./mintkey", "-a", "p", "-o", "d", "-i"}));
    EXPECT_EQ(q.errors(), (std::vector<std::string>{"option needs value: --product_id"}));

    // Flags group freely.
    cmdline::parser r;
    optionalOnly(r);
    // -v is a flag and -c is the last letter, so -c takes "5".
    EXPECT_TRUE(parse(r, {"./t", "-vc", "5"}));
    EXPECT_TRUE(r.exist("verbose"));
    EXPECT_EQ(r.get<int>("count"), 5);
}

TEST(CmdlineParse, FlagsAndPlainArguments)
{
    cmdline::parser p;
    optionalOnly(p);
    // A lone "-" is neither an option nor kept in rest. A repeated flag is accepted.
    EXPECT_TRUE(parse(p, {"./t", "plain", "-", "--verbose", "--verbose", "last"}));
    EXPECT_TRUE(p.exist("verbose"));
    EXPECT_EQ(p.rest(), (std::vector<std::string>{"plain", "last"}));

    cmdline::parser q;
    optionalOnly(q);
    EXPECT_FALSE(parse(q, {"./t", "--verbose=yes"}));
    EXPECT_EQ(q.errors(), (std::vector<std::string>{"option value is invalid: --verbose=yes"}));
    // A refused flag is not marked as given.
    EXPECT_FALSE(q.exist("verbose"));
}

// Reader outcomes through the parser: accepted value, or the invalid-value text
// (never the reader's own "range_error").
struct ValueCase {
    const char *option;
    std::string text;
    bool ok;
    long long value;
};

TEST(CmdlineReaders, NumbersThroughTheParser)
{
    // The numeric readers accept a leading space and "+", and refuse a trailing space, hex, an
    // empty text and overflow. Example: batch_efuse takes 4294967295 but refuses 4294967296, "-1"
    // and " -0".
    const std::vector<ValueCase> cases = {
        {"product_id", " 12", true, 12},
        {"product_id", "12 ", false, 0},
        {"product_id", "0x10", false, 0},
        {"product_id", "", false, 0},
        {"product_id", "+7", true, 7},
        {"product_id", "0", true, 0},
        {"product_id", "65535", true, 65535},
        {"product_id", "65536", false, 0},
        {"product_id", "-1", false, 0},
        {"product_id", "99999999999", false, 0},
        {"ivnonce", "-2147483648", true, -2147483648LL},
        {"ivnonce", "2147483648", false, 0},
        {"batch_efuse", "4294967295", true, 4294967295LL},
        {"batch_efuse", "4294967296", false, 0},
        {"batch_efuse", "-1", false, 0},
        {"batch_efuse", " -0", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + "=" + c.text);
        cmdline::parser p;
        // A fresh parser for each case keeps errors and values from building up across cases.
        p.add<int>("product_id", 'i', "", false, 0, cmdline::range_reader<int>(0, 0xFFFF));
        p.add<int>("ivnonce", 'v', "", false, 0);
        p.add<unsigned int>("batch_efuse", 'b', "", false, 0);
        // Every case uses the --name=value form, so the error text echoes exactly what was passed.
        bool ok = parse(p, {"./t", std::string("--") + c.option + "=" + c.text});
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(p.exist(c.option), c.ok);
        if (!c.ok) {
            EXPECT_EQ(p.errors(),
                      (std::vector<std::string>{std::string("option value is invalid: --") + c.option + "=" + c.text}));
        } else if (std::string(c.option) == "batch_efuse") {
            EXPECT_EQ(p.get<unsigned int>(c.option), c.value);
        } else {
            EXPECT_EQ(p.get<int>(c.option), c.value);
        }
    }
}

TEST(CmdlineReaders, ReadersDirectly)
{
    // The string reader returns the text unchanged, spaces and "=" included.
    EXPECT_EQ(cmdline::default_reader<std::string>()(" any = text "), " any = text ");
    EXPECT_EQ(cmdline::default_reader<int>()("-42"), -42);
    // The default numeric reader throws std::bad_cast on text it cannot fully read.
    EXPECT_THROW(cmdline::default_reader<int>()("4x"), std::bad_cast);
    cmdline::range_reader<int> r(0, 0xFFFF);
    EXPECT_EQ(r("65535"), 65535);
    try {
        r("65536");
        ADD_FAILURE() << "no throw";
    } catch (const cmdline::cmdline_error &e) {
        // range_reader throws its own "range_error". The parser replaces this with the
        // invalid-value text.
        EXPECT_STREQ(e.what(), "range_error");
    }
}

TEST(CmdlineDeclarations, ProgramFaultsThrow)
{
    cmdline::parser p;
    mintkeyOptions(p);
    auto message = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const cmdline::cmdline_error &e) {
            return std::string(e.what());
        }
        return std::string("no throw");
    };
    // A second add with an existing name throws, whatever the short name or type.
    EXPECT_EQ(message([&] { p.add("output", 'x', "again"); }), "multiple definition: output");
    EXPECT_EQ(message([&] { p.add<int>("help", 0, "again", false, 0); }), "multiple definition: help");
    EXPECT_EQ(message([&] { p.exist("nothing"); }), "there is no flag: --nothing");
    EXPECT_EQ(message([&] { p.get<int>("nothing"); }), "there is no flag: --nothing");
    // get must use the declared type: int against string, int against unsigned int, and string
    // against a flag all throw.
    EXPECT_EQ(message([&] { p.get<int>("output"); }), "type mismatch flag 'output'");
    EXPECT_EQ(message([&] { p.get<int>("batch_efuse"); }), "type mismatch flag 'batch_efuse'");
    EXPECT_EQ(message([&] { p.get<std::string>("help"); }), "type mismatch flag 'help'");

    // check() asks for "help" after an accepted parse only when it exists.
    cmdline::parser q;
    optionalOnly(q);
    // optionalOnly declares no help option and q was never parsed, so the lookup of help throws.
    EXPECT_EQ(message([&] { q.check(2, true); }), "there is no flag: --help");
}

} // namespace
