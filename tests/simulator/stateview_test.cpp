// simprobe_state, which the demo uses to show what the chip holds after a run: a
// comparison says "holds" only when every byte matches, and the exit code says so.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Result {
  int code;
  std::string out;
};

// Runs the tool through the shell with stderr merged into stdout, so the output checks see both
// streams; the code stays -1 if popen fails or the process did not exit normally.
Result run(const std::string& args) {
  const std::string cmd = std::string(SIMPROBE_STATE_BIN) + " " + args + " 2>&1";
  Result r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  // fgets reads at most 511 characters per call, so a longer line arrives in pieces, and the
  // pieces are joined unchanged.
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  // trunc replaces any earlier content, and binary mode writes the bytes without newline
  // translation.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class StateView : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stateview-XXXXXX";
    // mkdtemp fills in the X's in place, which is why tmpl is a writable array; a failed ASSERT
    // here skips the test body.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Family 5: flash from 0x00200000; eFuse bytes 0x10.. and flash bytes 0x10.. set.
    writeFile(dir + "/flash.bin", std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1,
                                                              0xB2, 0xC3});
    std::ofstream(dir + "/probe.json") << R"({ "family": 5, "flash": "flash.bin", "efuse": ")"
                                       << std::string(32, '0') << R"(DEADBEEF" })";
    writeFile(dir + "/key.bin", {0xDE, 0xAD, 0xBE, 0xEF});
    writeFile(dir + "/fw.bin", {0xA1, 0xB2, 0xC3});
    // Differs from fw.bin only in its last byte, so the mismatch is reported at byte 2.
    writeFile(dir + "/fw_bad.bin", {0xA1, 0xB2, 0xC4});
  }
  // Deletes the whole folder, including the files written in SetUp.
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string scenario() const { return dir + "/probe.json"; }
  std::string inDir(std::string text) const {
    // Replaces every '@' with dir, so "@/key.bin" becomes "<dir>/key.bin".
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
  }
  std::string dir;
};

// "@" stands for the test's folder.
TEST_F(StateView, HoldsOnlyWhenEveryByteMatches) {
  // Each case gives the check arguments, the expected exit code and one line the output must
  // contain.
  const struct {
    const char* checks;
    int code;
    const char* line;
  } cases[] = {
      {"efuse 0x10 @/key.bin flash 0x00200010 @/fw.bin", 0, "flash 0x00200010: holds @/fw.bin (3 bytes)"},
      {"efuse 0x10 @/key.bin", 0, "eFuse 0x00000010: holds @/key.bin (4 bytes)"},
      {"efuse 0x11 @/key.bin", 1, "eFuse 0x00000011: differs from @/key.bin at byte 0 (chip AD, file DE)"},
      {"flash 0x00200010 @/fw_bad.bin", 1, "flash 0x00200010: differs from @/fw_bad.bin at byte 2 (chip C3, file C4)"},
      {"efuse 0x1FE @/key.bin", 1, "eFuse 0x000001FE: @/key.bin (4 bytes) does not fit the chip's 512 bytes"},
      {"flash 0x001FFFF0 @/fw.bin", 1, "flash 0x001FFFF0: below the flash window"},
      {"efuse 0x10 @/key.bin flash 0x00200010 @/fw_bad.bin", 1, "eFuse 0x00000010: holds @/key.bin (4 bytes)"},
      {"efuse 0 @/missing.bin", 1, "eFuse 0x00000000: cannot read @/missing.bin"},
  };
  // The seventh case shows that a passing check does not rescue a later failing one: it still
  // prints "holds" but exits 1.
  for (const auto& c : cases) {
    const Result r = run(scenario() + " " + inDir(c.checks));
    EXPECT_EQ(r.code, c.code) << c.checks << "\n" << r.out;
    // Appending "\n" requires the expected text to end its line.
    EXPECT_NE(r.out.find(inDir(c.line) + "\n"), std::string::npos) << c.checks << "\n" << r.out;
    EXPECT_NE(r.out.find("chip: product type 5, flash 0x00200000-"), std::string::npos) << r.out;
  }
}

TEST_F(StateView, RefusesBadArguments) {
  // Exit code 2 is expected for no arguments, a check without a file, an unknown region, a
  // non-numeric address and a missing scenario.
  for (const std::string& args : {std::string(""), scenario() + " efuse 0x10", scenario() + " rom 0 " + dir + "/key.bin",
                                 scenario() + " efuse ten " + dir + "/key.bin", dir + "/none.json"})
    EXPECT_EQ(run(args).code, 2) << args;
}

}  // namespace
