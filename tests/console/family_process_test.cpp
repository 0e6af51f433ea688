// The console commands as processes on each of the five chip families, at
// that family's own flash and RAM addresses: a command that works on one
// family only fails here.
#include "consolefixture.h"
#include "testsupport.h"

#include <regex>

namespace {

struct FamilyRow {
  int type;
  const char* name;
  uint32_t flash;     // flash base of the family
  uint32_t ramStart;  // its first RAM window
  uint32_t ramEnd;    // one past the window's last byte
  const char* stub;   // its probe DFU stub, under the working folder
};

const FamilyRow FAMILIES[] = {
    {0, "Tarvex", 0x01000000, 0x00800000, 0x00840000, "/tarvexconfig/dfu_jlink_c4.bin"},
    {1, "Kovu", 0x00200000, 0x20000000, 0x20080000, "/kovuconfig/dfu_jlink_kovu_b1.bin"},
    {2, "Zenta", 0x00200000, 0x20000000, 0x20010000, "/zentaconfig/dfu_jlink_down.bin"},
    {4, "TarvexII", 0x00200000, 0x20000000, 0x20040000, "/tarvex2config/tarvex2_dfu_jlink.bin"},
    {5, "TarvexIIbt", 0x00200000, 0x20000000, 0x20040000, "/tarvex2btconfig/tarvex2bt_dfu_jlink.bin"},
};

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

QByteArray bytesOf(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

void PrintTo(const FamilyRow& row, std::ostream* os) { *os << row.name; }

std::string familyName(const testing::TestParamInfo<FamilyRow>& info) { return info.param.name; }

class FamilyProcess : public ConsoleProcess, public ::testing::WithParamInterface<FamilyRow> {
 protected:
  // The chip as the last run left it; the stand-in is set back afterwards.
  std::vector<uint8_t> flashOf(uint32_t address, size_t n) {
    sim::Chip* chip = savedChip();
    EXPECT_NE(chip, nullptr);
    std::vector<uint8_t> bytes = chip ? chip->readFlash(address, n) : std::vector<uint8_t>();
    simprobe::configure(simprobe::Scenario{});
    return bytes;
  }
  int tableEntries() {
    sim::Chip* chip = savedChip();
    int n = 0;
    for (int i = 0; chip && i < sim::kImageEntries; ++i) n += chip->imageEntry(i).inUse();
    simprobe::configure(simprobe::Scenario{});
    return n;
  }
};

TEST_P(FamilyProcess, FlashCommands) {
  const FamilyRow& f = GetParam();
  {
    scenario(f.type);
    const std::string type = std::to_string(f.type);
    const std::string base = hex(f.flash);

    // program, then dump the image back and compare it with what was programmed.
    const uint32_t image = f.flash + 0x10000;
    writeAll(path("app.bin"), makeBuild(3000, image, image + 0x100));
    RunResult r = run({"program", "app.bin", "n", base, "1024", type});
    EXPECT_EQ(withoutProgress(r.out), "program success.\n");
    EXPECT_EQ(r.status, 0);
    const QByteArray fw = readAll(path("app_fw.bin"));
    ASSERT_GT(fw.size(), 3000);
    const QByteArray body = fw.left(fw.size() - 48);
    EXPECT_EQ(bytesOf(flashOf(image, size_t(body.size()))), body);

    r = run({"dump", hex(image), std::to_string(body.size()), "out.bin"});
    EXPECT_EQ(withoutProgress(r.out), "dump size:" + std::to_string(body.size()) + "\ndump data size:" +
                                          std::to_string(body.size()) + "\ndump data to out.bin\ndump success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readAll(path("out.bin")), body);

    // Dump needs no flash table: with no config/ folder in the working folder
    // (the stub folders stay) it reads what the chip holds.
    ASSERT_TRUE(QDir(work).rename("config", "config.away"));
    r = run({"dump", hex(image), std::to_string(body.size()), "bare.bin"});
    ASSERT_TRUE(QDir(work).rename("config.away", "config"));
    EXPECT_EQ(withoutProgress(r.out), "dump size:" + std::to_string(body.size()) + "\ndump data size:" +
                                          std::to_string(body.size()) + "\ndump data to bare.bin\ndump success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readAll(path("bare.bin")), bytesOf(flashOf(image, size_t(body.size()))));

    // Past the end of the chip's flash the chip itself refuses: two pieces are
    // read, the third (at the end) fails. Below the flash base it is refused here.
    r = run({"dump", hex(f.flash + 0x100000 - 0x800), "4096", "past.bin"});
    EXPECT_EQ(r.out, "dump size:4096\n25%\n50%\ndump failed.\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(QFileInfo::exists(path("past.bin")));
    char refused[64];
    std::snprintf(refused, sizeof refused, "] dumpFlash: chip refused to read 0x%08X, 1024 bytes\n",
                  f.flash + 0x100000);
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    r = run({"dump", hex(f.flash - 0x1000), "16", "below.bin"});
    EXPECT_EQ(r.out, "dump size:16\ndump failed, start address error. start addr:" + std::to_string(f.flash - 0x1000) +
                         " size:16 flash start:" + std::to_string(f.flash) + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(QFileInfo::exists(path("below.bin")));

    // download, then erase the pages it wrote.
    QByteArray data(5000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 11 + f.type);
    writeAll(path("data.bin"), data);
    const uint32_t at = f.flash + 0x40000;
    r = run({"download", "data.bin", hex(at), "n", base, "1024", type});
    EXPECT_EQ(withoutProgress(r.out), "download success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bytesOf(flashOf(at, 5000)), data);
    r = run({"erase", hex(at), hex(at + 0x1000), "n", base, "1024", type});
    EXPECT_EQ(withoutProgress(r.out), "erase success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(flashOf(at, 8192), std::vector<uint8_t>(8192, 0xFF));

    // load finds the family by itself: a flash image, and a RAM image inside its window.
    const uint32_t second = f.flash + 0x60000;
    writeAll(path("second.bin"), makeBuild(2000, second, second + 0x100));
    r = run({"load", "second.bin", "none", "n"});
    EXPECT_EQ(withoutProgress(r.out), "find config \nload success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tableEntries(), 2);
    // A RAM image one byte longer than its window is refused before the download.
    const uint32_t ramAt = f.ramStart + 0x4000;
    writeAll(path("big.bin"), makeBuild(int(f.ramEnd - ramAt + 1), ramAt, ramAt + 0x100));
    r = run({"load", "big.bin", "none", "n"});
    EXPECT_EQ(withoutProgress(r.out), "find config \nload failed.\n");
    EXPECT_EQ(r.status, 255);

    r = run({"eraseall", type});
    EXPECT_EQ(r.out, "eraseall success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(flashOf(f.flash, 0x100000), std::vector<uint8_t>(0x100000, 0xFF));
    EXPECT_EQ(tableEntries(), 0);
  }
}

TEST_P(FamilyProcess, ReadEfuse) {
  std::string fuses;
  for (int i = 0; i < 512; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", (i * 37 + 11) & 0xFF);
    fuses += pair;
  }
  {
    const FamilyRow& f = GetParam();
    scenario(f.type, R"("efuse": ")" + fuses + "\"");
    const RunResult r = run({"readefuse"});
    EXPECT_EQ(r.status, 0);
    // The family's layout, filled from its chip: the first word is eFuse bytes 0 to 3.
    EXPECT_NE(r.out.find("efuse layout"), std::string::npos);
    EXPECT_NE(r.out.find("0x0000\tchip_config         \t0B 30 55 7A"), std::string::npos) << r.out;
  }
}

// Without the stubs in the working folder the terminal names the file the
// command looked for, and the command fails as before.
TEST_P(FamilyProcess, MissingStubIsNamed) {
  const FamilyRow& f = GetParam();
  scenario(f.type);
  for (const char* folder : {"tarvexconfig", "kovuconfig", "zentaconfig", "tarvex2config", "tarvex2btconfig"}) {
    QDir(path(folder)).removeRecursively();
  }
  // The product type given: the family's own stub.
  RunResult r = run({"reset", std::to_string(f.type)});
  EXPECT_EQ(r.out, "reset failed.\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("] dfu stub file: " + (work + f.stub).toStdString() + "\n"), std::string::npos) << r.err;

  // The family found on the chip: a TarvexIIbt chip identifies as a TarvexII and
  // gets that stub.
  const char* identified = f.type == 5 ? FAMILIES[3].stub : f.stub;
  r = run({"dump", hex(f.flash), "4096", "d.bin"});
  EXPECT_EQ(r.out, "dump size:4096\ndump failed.\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("] dfu stub file: " + (work + identified).toStdString() + "\n"), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(path("d.bin")));
}

// A scenario file that is missing or malformed is an error that names it; the
// run finds no probe rather than a chip it did not ask for.
TEST_F(ConsoleProcess, BadScenarioFileIsNamedAndNoProbeIsFound) {
  writeAll(path("broken.json"), "{\"family\": ");
  writeAll(path("family9.json"), "{\"family\": 9}");
  writeAll(path("noflash.json"), "{\"flash\": \"absent.bin\"}");
  writeAll(path("misspelt.json"), "{\"famly\": 4}");
  writeAll(path("nofolder.json"), "{\"family\": 4, \"state\": \"gone/chip.state\"}");
  const struct {
    std::string file;
    std::string why;
  } rows[] = {{(work + "/missing.json").toStdString(), "cannot be read"},
              {(work + "/broken.json").toStdString(), "is not JSON"},
              {(work + "/family9.json").toStdString(), "names no chip family: 9"},
              {(work + "/noflash.json").toStdString(), "names a flash file that cannot be read"},
              {(work + "/misspelt.json").toStdString(), "has an unknown key: famly"},
              {(work + "/nofolder.json").toStdString(),
               "names a state file whose folder does not exist: " + (work + "/gone").toStdString()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    RunResult r = runWith({"device"}, row.file);
    EXPECT_EQ(r.out, "did not find device\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("scenario file " + row.file + " " + row.why), std::string::npos) << r.err;
    r = runWith({"dump", "1000000", "16", "out.bin"}, row.file);
    EXPECT_EQ(r.out, "dump size:16\nconnect device failed.\ndump failed.\n");
    EXPECT_FALSE(QFileInfo::exists(path("out.bin")));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyProcess, ::testing::ValuesIn(FAMILIES), familyName);

}  // namespace
