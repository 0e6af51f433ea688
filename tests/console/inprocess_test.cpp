// Console commands run in this process on the stand-in probe library, with a
// virtual clock, for the waits and for what only the live chip shows.
#include "consolefixture.h"
#include "testsupport.h"

#include "cmdlineserver.h"
#include "link/sleeper.h"

#include <QProcess>

namespace {

// Load address passed to makeBuild for the flash images in this file; each build's run address is
// set 0x100 above it.
constexpr uint32_t IMAGE_AT = 0x01010000;

// Each test runs with a fresh temporary folder as working directory, so relative names such as
// app.bin and config/flash_id.json resolve inside it. chipInfo and the probe scenario are reset
// before and after each test because they are static and would otherwise carry over from one test
// to the next.
class ConsoleInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // 4096 bytes bound the saved path; getcwd returns null if the path is longer, and the
    // assertion then stops the test before the directory is changed.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous = cwd;
    ASSERT_EQ(chdir(dir.path().toLocal8Bit().constData()), 0);
    copyStubsInto(dir.path());
    chipInfo::reset();
    simprobe::configure(simprobe::Scenario{});
  }
  void TearDown() override {
    // Restored in TearDown, before dir's destructor removes the temporary folder, so the process
    // is not left inside a removed directory.
    EXPECT_EQ(chdir(previous.c_str()), 0);
    simprobe::configure(simprobe::Scenario{});
    chipInfo::reset();
  }

  // Builds argv with "programmer" as the program name; the pointers point into args, which lives
  // until the call returns.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "programmer");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    RunResult r;
    testing::internal::CaptureStdout();
    {
      // The server lives in its own block so anything its destructor prints is still captured, and
      // it is gone before the next run builds a new one.
      CmdLineServer server;
      // Masked like a process exit status, so a return of -1 is seen as 255, the failure status
      // the tests expect.
      r.status = server.runCmdLineServer(int(argv.size()), argv.data()) & 0xFF;
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
  }

  QString path(const QString& name) const { return dir.path() + "/" + name; }

  QTemporaryDir dir;
  std::string previous;
  std::vector<unsigned> sleeps;
  // Declared after sleeps so the vector exists before any wait is recorded and is destroyed after
  // the sleeper; each requested wait is appended in milliseconds and no real time passes.
  ScopedSleeper clock{[this](unsigned ms) { sleeps.push_back(ms); }};
};

// Expected countdown lines from from down to 0 inclusive: countdown(2) gives three lines, for 2, 1
// and 0.
std::string countdown(int from) {
  std::string s;
  for (int n = from; n >= 0; --n) s += "erase wait " + std::to_string(n) + "(s).\n";
  return s;
}

// Only waits of exactly 1000 ms count, so other pauses add no seconds.
unsigned secondsSlept(const std::vector<unsigned>& sleeps) {
  return static_cast<unsigned>(std::count(sleeps.begin(), sleeps.end(), 1000u));
}

// A failing chip erase: the wait of the flash's erase time less 3 seconds,
// then the chip must answer again.
TEST_F(ConsoleInProcess, EraseAllWaitsOutAFailedErase) {
  // With erase time 10 the command waits 10 - 3 = 7 seconds and prints countdown(6), seven lines.
  // With 4 it waits one second. With 3 nothing is left to wait and the erase fails, as it does
  // when the flash is not listed.
  struct Case {
    int eraseTime;
    bool listed;
    std::string out;
    int status;
  } cases[] = {
      {10, true, countdown(6) + "eraseall success.\n", 0},
      {4, true, countdown(0) + "eraseall success.\n", 0},
      {3, true, "erase all flash failed \n", 255},
      {10, false, "erase all flash failed \n", 255},
  };
  for (const Case& c : cases) {
    // "[]" is a table with no flash in it.
    writeAll(path("config/flash_id.json"), c.listed ? flashTable(c.eraseTime) : QByteArray("[]"));
    simprobe::configure(simprobe::Scenario{});
    // Every erase request is answered with a wrong status, so each case starts from a failed
    // erase.
    simprobe::chip()->addFault({sim::kFlashErase, 0, sim::FaultKind::WrongStatus, 0});
    sleeps.clear();
    const RunResult r = run({"eraseall", "0"});
    EXPECT_EQ(r.out, c.out) << c.eraseTime;
    EXPECT_EQ(r.status, c.status);
    // On failure no whole-second wait is made at all.
    EXPECT_EQ(secondsSlept(sleeps), c.status == 0 ? unsigned(c.eraseTime - 3) : 0u);
    // The connection is closed after the command on success and on failure alike.
    EXPECT_FALSE(simprobe::isOpen());
  }
}

TEST_F(ConsoleInProcess, LoadChipEraseCountsDownTheEraseTime) {
  writeAll(path("app.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
  // Without the wrong status the whole erase time is counted down, countdown(9) for 10 seconds.
  // After a failed erase only the time less 3 seconds is counted, as in the eraseall test. An
  // erase time of 3 prints no countdown and fails only when the erase itself failed.
  struct Case {
    bool eraseFails;
    int eraseTime;
    std::string lines;
    int status;
  } cases[] = {
      {false, 10, countdown(9), 0},
      {true, 10, countdown(6), 0},
      {false, 3, "", 0},
      {true, 3, "erase flash failed \nload failed.\n", 255},
  };
  for (const Case& c : cases) {
    writeAll(path("config/flash_id.json"), flashTable(c.eraseTime));
    simprobe::configure(simprobe::Scenario{});
    if (c.eraseFails) simprobe::chip()->addFault({sim::kFlashErase, 0, sim::FaultKind::WrongStatus, 0});
    const RunResult r = run({"load", "app.bin", "chip", "n"});
    std::string out;
    // Splits the output at each newline, keeping the newline, and drops every line holding a '%'.
    for (size_t at = 0; at < r.out.size();) {  // drop the progress lines
      const size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at + 1);
      if (line.find('%') == std::string::npos) out += line;
      at = end + 1;
    }
    EXPECT_EQ(out, "find config \n" + c.lines + (c.status == 0 ? "load success.\n" : ""))
        << c.eraseFails << " " << c.eraseTime;
    EXPECT_EQ(r.status, c.status);
  }
}

// program of a HEX file with y: the temporary flat image is gone, the
// after-build image stays, and the chip is told to run the image.
TEST_F(ConsoleInProcess, ProgramHexStartsTheImage) {
  const QByteArray build = makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100);
  // The build is written flat and then turned by objcopy into Intel HEX whose addresses start at
  // IMAGE_AT, so program must convert it back into a flat image.
  writeAll(path("app.bin"), build);
  // The HEX file comes from a converter nobody here wrote.
  ASSERT_EQ(QProcess::execute("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses",
                                          QString::number(IMAGE_AT), path("app.bin"), path("app.hex")}),
            0);
  simprobe::configure(simprobe::Scenario{});
  const RunResult r = run({"program", "app.hex", "y", "1000000", "1024", "0"});
  EXPECT_NE(r.out.find("program success.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  // The flat image made from the HEX file is removed once programming is done.
  EXPECT_FALSE(QFileInfo::exists(path("app.hex_temp.bin")));
  const QByteArray fw = readAll(path("app_fw.bin"));
  ASSERT_GT(fw.size(), 48);
  const std::vector<uint8_t>& runReq = simprobe::chip()->lastRunRequest();
  ASSERT_EQ(runReq.size(), 24u);
  // bin_size, check_sum, load_addr, run_addr, spi mode, boot config: the trailer's words 1..6.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(runReq.data()), 24), fw.mid(fw.size() - 48 + 4, 24));
  EXPECT_EQ(simprobe::chip()->imageEntry(0).inUse(), true);
}

TEST_F(ConsoleInProcess, FailedHexConversionRemovesAStaleFlatImage) {
  writeAll(path("app.hex"), ":0400000001020304F2\n:00000001FF\n");  // byte sum wrong
  writeAll(path("app.hex_temp.bin"), QByteArray(4096, '\x11'));     // an earlier run's output
  const RunResult r = run({"generate", "app.hex", "out.bin", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "generate failed.\n");
  EXPECT_EQ(r.status, 255);
  // The earlier run's flat image is removed even though this conversion failed.
  EXPECT_FALSE(QFileInfo::exists(path("app.hex_temp.bin")));
  EXPECT_FALSE(QFileInfo::exists(path("out.bin")));
}

TEST_F(ConsoleInProcess, TarvexConnectionSetsTheFlashSpeed) {
  writeAll(path("config/flash_id.json"), flashTable(0));
  const RunResult r = run({"reset", "0"});
  EXPECT_EQ(r.out, "reset success.\n");
  EXPECT_EQ(simprobe::speed(), 4000);
  EXPECT_EQ(simprobe::chip()->resetCount(), 1u);
  EXPECT_EQ(chipInfo::m_productType, 0u);
}

TEST_F(ConsoleInProcess, SharedRulesKnownAnswers) {
  CmdLineServer s;
  // Types 0 to 5 set the tail reserve: 0 for type 0 and 4096 for the rest. Types 6, -1 and "abc"
  // are refused with -1 and leave the reserve alone.
  struct Tail {
    const char* type;
    int rc;
    uint32_t reserve;
  } tails[] = {{"0", 0, 0}, {"1", 0, 4096}, {"2", 0, 4096}, {"3", 0, 4096}, {"4", 0, 4096},
               {"5", 0, 4096}, {"6", -1, 77}, {"-1", -1, 77}, {"abc", -1, 77}};
  for (const Tail& t : tails) {
    // Set to 77 before each call so an untouched value is visible.
    chipInfo::NVDS_TAIL_RESERVED = 77;
    EXPECT_EQ(s.updateNVDStailReservedFromProductType(t.type), t.rc) << t.type;
    EXPECT_EQ(chipInfo::NVDS_TAIL_RESERVED, t.reserve) << t.type;
  }
  // Flash base expected for each chip type 0 to 7.
  const uint32_t bases[] = {0x01000000, 0x00200000, 0x00200000, 0, 0x00200000, 0x00200000, 0, 0};
  for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(s.getFlashStartAddress(chipType(t)), bases[t]) << t;

  // Start is read as hexadecimal with or without 0x, so "1000000" gives 0x01000000; sizes from 1
  // to 51200 pass. 0xFFFFFC00 lies 1024 bytes below 2^32, and there size 1 is accepted while 2 is
  // refused.
  struct Window {
    const char* start;
    const char* size;
    int rc;
    uint32_t outStart;
  } windows[] = {{"0x01000000", "1", 0, 0x01000000}, {"1000000", "51200", 0, 0x01000000},
                 {"1000000", "0", -1, 0},           {"1000000", "51201", -1, 0},
                 {"0x1G", "1024", -1, 0},           {"FFFFFC00", "1", 0, 0xFFFFFC00},
                 {"FFFFFC00", "2", -1, 0}};
  for (const Window& w : windows) {
    unsigned start = 0, size = 0;
    EXPECT_EQ(s.getFlashInfo(w.start, w.size, start, size), w.rc) << w.start << " " << w.size;
    // A refused window leaves start at 0.
    EXPECT_EQ(start, w.outStart);
  }
  unsigned sn = 5;
  EXPECT_EQ(s.getSerialNo("600100001", sn), 0);
  EXPECT_EQ(sn, 600100001u);
  EXPECT_EQ(s.getSerialNo("12a", sn), -1);
  // A refused serial number leaves the previous value in sn.
  EXPECT_EQ(sn, 600100001u);
}

}  // namespace

namespace {

// A RAM image is never preceded by an erase; a failed RAM download is a
// failed load.
TEST_F(ConsoleInProcess, LoadOfARamImageSkipsTheErase) {
  writeAll(path("config/flash_id.json"), flashTable(10));
  writeAll(path("ram.bin"), makeBuild(3000, 0x00800000, 0x00800100));
  const RunResult r = run({"load", "ram.bin", "chip", "y"});
  // No erase request reaches the chip for an image loaded at 0x00800000.
  EXPECT_EQ(simprobe::chip()->requestCount(sim::kFlashErase), 0u);
  EXPECT_EQ(secondsSlept(sleeps), 1u);  // the pause after the conversion only
  // Success only when the image really reached chip RAM.
  const QByteArray ram = readAll(path("ram_ram.bin"));
  std::vector<uint8_t> inRam(static_cast<size_t>(ram.size()));
  // The image counts as there only if the converted file is not empty and the chip's memory at the
  // load address holds the same bytes.
  const bool there = !ram.isEmpty() && simprobe::chip()->readMemory(0x00800000, inRam.data(), inRam.size()) &&
                     QByteArray(reinterpret_cast<const char*>(inRam.data()), ram.size()) == ram;
  if (there) {
    EXPECT_EQ(r.out, "find config \nload success.\n");
    EXPECT_EQ(r.status, 0);
  } else {
    EXPECT_EQ(r.out, "find config \nload failed.\n");
    EXPECT_EQ(r.status, 255);
  }
}

// A reset request that cannot be sent is a failed reset.
TEST_F(ConsoleInProcess, ResetThatCannotBeSentFails) {
  simprobe::Scenario s;
  s.family = 4;
  simprobe::configure(s);
  // Writes at this address fail in the probe, so the reset request cannot be delivered although
  // the connection is made.
  simprobe::failWrites(0x20002B80, 0x10);
  const RunResult r = run({"reset", "4"});
  EXPECT_EQ(r.out, "reset failed.\n");
  EXPECT_EQ(r.status, 255);
  // No reset reached the chip.
  EXPECT_EQ(simprobe::chip()->resetCount(), 0u);
  EXPECT_TRUE(simprobe::stubRunning());  // the connection itself succeeded
}

}  // namespace
