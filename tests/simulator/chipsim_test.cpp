// chipsim's pieces that need no pseudo-terminal: the frame assembler, the state file and
// the command lines it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "chip/chip.h"
#include "chipsim/assembler.h"
#include "chip/statefile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ChipSimAssembler, ResynchronisesOnTheMagic) {
  const Bytes a = sim::encodeFrame(0x01, {});
  const Bytes b = sim::encodeFrame(0x2C, {1, 4, 0x50, 0x04, 0});
  Bytes cut(b.begin(), b.begin() + 7);
  Bytes hugeLength = {0x5A, 0x56, 0x01, 0x00, 0xFF, 0xFF};
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
  } cases[] = {
      {"two frames back to back", cat({a, b}), {a, b}},
      {"noise first", cat({{0x00, 0x5A, 0x13, 0xFF}, a}), {a}},
      {"a cut frame then a whole one", cat({cut, a}), {a}},
      {"a length no request has", cat({hugeLength, b}), {b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chipsim::FrameAssembler asm1;
    std::vector<Bytes> got;
    Bytes f;
    // Byte by byte, as a slow line delivers it.
    for (uint8_t byte : c.stream) {
      asm1.feed(&byte, 1);
      while (asm1.next(f)) got.push_back(f);
    }
    EXPECT_EQ(got, c.frames);
  }
}

TEST(ChipSimAssembler, AnAbandonedPartialFrameIsDropped) {
  const Bytes a = sim::encodeFrame(0x01, {});
  const Bytes b = sim::encodeFrame(0x2E, {});
  chipsim::FrameAssembler as;
  Bytes f;
  as.feed(a.data(), 5);  // the host gave up after five bytes
  EXPECT_FALSE(as.next(f));
  as.abandonPartial();
  as.feed(b.data(), b.size());
  ASSERT_TRUE(as.next(f));
  EXPECT_EQ(f, b);
  EXPECT_EQ(as.pending(), 0u);
}

class StateFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::remove(path.c_str());
  }
  // One file per test: ctest runs the tests side by side.
  std::string path = ::testing::TempDir() + "chipsim_state_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     std::to_string(::getpid()) + ".bin";
};

TEST_F(StateFileTest, RoundTripOfLastingMemory) {
  // With and without a Bluetooth core (whose flash is then empty).
  for (int family : {5, 0}) {
    SCOPED_TRACE(family);
    sim::Chip a(family);
    const uint32_t base = a.profile()->flashBase;
    a.writeFlash(base + 0x4000, {1, 2, 3, 4});
    a.flash().back() = 0x00;
    a.externalFlash()[4096 * 3 + 7] = 0x42;
    if (!a.btFlash().empty()) a.btFlash()[0] = 0x10;
    a.efuse()[336] = 0x5A;
    a.otp()[2047] = 0x00;
    ASSERT_TRUE(sim::saveChipState(a, path));

    sim::Chip b(family);
    b.flash()[0x100] = 0x77;  // replaced by the file's content
    ASSERT_TRUE(sim::loadChipState(b, path));
    EXPECT_EQ(b.flash(), a.flash());
    EXPECT_EQ(b.externalFlash(), a.externalFlash());
    EXPECT_EQ(b.btFlash(), a.btFlash());
    EXPECT_EQ(b.efuse(), a.efuse());
    EXPECT_EQ(b.otp(), a.otp());
  }
}

TEST_F(StateFileTest, ForeignOrDamagedFilesAreRefused) {
  sim::Chip a(0);
  a.writeFlash(0x01004000, {9, 9});
  ASSERT_TRUE(sim::saveChipState(a, path));

  sim::Chip other(4);
  EXPECT_FALSE(sim::loadChipState(other, path)) << "another family";
  EXPECT_EQ(other.readFlash(0x00204000, 2), (Bytes{0xFF, 0xFF}));

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 100);
  sim::Chip c(0);
  EXPECT_FALSE(sim::loadChipState(c, path)) << "cut short";
  EXPECT_EQ(c.readFlash(0x01004000, 2), (Bytes{0xFF, 0xFF})) << "nothing loaded from a damaged file";

  std::remove(path.c_str());
  EXPECT_TRUE(sim::loadChipState(c, path)) << "no file yet: a fresh chip";
}

// A state file not made yet is fine; only its folder must be there to write it in at exit.
TEST(StateFolder, NamedAndChecked) {
  const std::string missing = ::testing::TempDir() + "chipsim_gone_" + std::to_string(::getpid());
  const struct {
    std::string path;
    std::string folder;
    bool exists;
  } rows[] = {
      {"chip.state", ".", true},
      {"/chip.state", "/", true},
      {"/tmp/new.state", "/tmp", true},
      {missing + "/chip.state", missing, false},
      {missing + "/sub/chip.state", missing + "/sub", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(sim::stateFolder(row.path), row.folder);
    EXPECT_EQ(sim::stateFolderExists(row.path), row.exists);
  }
}

// What the program writes for a command line it will not serve: one line on standard
// error, nothing on standard output (where a caller waits for the terminal's path).
TEST(ChipSimCommandLine, RefusedWithUsageOrReason) {
  const std::string usage = "usage: chipsim --family N [--state FILE] [--pace]\n";
  const std::string base = ::testing::TempDir() + "chipsim_args_" + std::to_string(::getpid());
  // Refused at start: the state would only be found lost at exit.
  const std::string gone = base + "_gone";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{}, usage},
      {{"--pace"}, usage},
      {{"--state", "chip.bin"}, usage},
      {{"--family"}, usage},
      {{"--family", "two"}, usage},
      {{"--family", "4", "--speed"}, usage},
      {{"--family", "3"}, "chipsim: unknown family 3\n"},
      {{"--family", "4", "--state", gone + "/chip.state"},
       "chipsim: state file " + gone + "/chip.state is in a folder that does not exist: " + gone + "\n"},
  };
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  for (const auto& row : rows) {
    // A command line wrongly accepted would be served until stopped: bounded, it fails instead of hanging.
    std::string cmd = std::string("timeout 10 ") + CHIPSIM_PATH;
    for (const std::string& a : row.args) cmd += " " + a;
    SCOPED_TRACE(cmd);
    const int raw = std::system((cmd + " >" + base + ".out 2>" + base + ".err </dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_EQ(slurp(base + ".err"), row.err);
    EXPECT_EQ(slurp(base + ".out"), "");
  }
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
}

}  // namespace
