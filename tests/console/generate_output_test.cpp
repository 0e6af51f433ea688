// generate, run as a process: "generate success." only with the output there, whole,
// under its name, however the output path is spelt.
#include "consolefixture.h"
#include "testsupport.h"

namespace {

constexpr uint32_t IMAGE_AT = 0x01010000;

TEST_F(ConsoleProcess, GenerateOutputIsThereHoweverItsPathIsSpelt) {
  const std::string abs = path("fw_fw.bin").toStdString();
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    const char* expected;  // where the output lands, under work/
  };
  const Case cases[] = {
      // The conversion itself writes fw_fw.bin beside the input: the output is that very file.
      {"the converter's name", "fw.bin", "fw_fw.bin", "fw_fw.bin"},
      {"./", "fw.bin", "./fw_fw.bin", "fw_fw.bin"},
      {"absolute", "fw.bin", abs, "fw_fw.bin"},
      {"sub/../", "fw.bin", "sub/../fw_fw.bin", "fw_fw.bin"},
      {"sub/../sub/", "sub/fw.bin", "sub/../sub/fw_fw.bin", "sub/fw_fw.bin"},
      {"./sub/./", "sub/fw.bin", "./sub/./fw_fw.bin", "sub/fw_fw.bin"},
      // A name of its own: a copy, and the converted file goes.
      {"another name", "fw.bin", "other.bin", "other.bin"},
  };
  // The naming is the same for every chip family; the families' own conversions are
  // tested with the converters.
  for (int type : {4}) {
    // The image as generate writes it into a folder (no name in common with the converter's).
    writeAll(path("fw.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
    writeAll(path("sub/fw.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
    QDir().mkpath(path("ref"));
    const std::string typeText = std::to_string(type);
    ASSERT_EQ(run({"generate", "fw.bin", "ref", "1000000", "1024", typeText}).status, 0);
    const QByteArray reference = readAll(path("ref/out_fw.bin"));
    ASSERT_GE(reference.size(), 3000 + 48);
    QFile::remove(path("ref/out_fw.bin"));

    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", product type " + typeText);
      QFile::remove(path("fw_fw.bin"));
      QFile::remove(path("sub/fw_fw.bin"));
      QFile::remove(path("other.bin"));
      const RunResult r = run({"generate", c.input, c.output, "1000000", "1024", typeText});
      EXPECT_EQ(r.out, "generate success.\n");
      EXPECT_EQ(r.status, 0);
      // The input's folder is no part of the image: sub/fw.bin gives the same bytes.
      EXPECT_EQ(readAll(path(c.expected)), reference);
      EXPECT_TRUE(QFileInfo::exists(path(QString::fromStdString(c.input))));
      if (std::string(c.expected) == "other.bin") {
        EXPECT_FALSE(QFileInfo::exists(path("fw_fw.bin")));
      }
    }

    // Run again onto an output that exists: replaced, still there.
    const RunResult again = run({"generate", "fw.bin", "./fw_fw.bin", "1000000", "1024", typeText});
    EXPECT_EQ(again.out, "generate success.\n");
    EXPECT_EQ(readAll(path("fw_fw.bin")), reference);
  }
}

// The input already an after-build image: the converter hands it back as itself; named
// as the output in another spelling, it stays as it was.
TEST_F(ConsoleProcess, GenerateOntoItsOwnAfterBuildInputKeepsIt) {
  writeAll(path("fw.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
  ASSERT_EQ(run({"generate", "fw.bin", "img_fw.bin", "1000000", "1024", "4"}).status, 0);
  const QByteArray image = readAll(path("img_fw.bin"));
  for (const std::string& output : {std::string("./img_fw.bin"), path("img_fw.bin").toStdString()}) {
    SCOPED_TRACE(output);
    const RunResult r = run({"generate", "img_fw.bin", output, "1000000", "1024", "4"});
    EXPECT_EQ(r.out, "generate success.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readAll(path("img_fw.bin")), image);
  }
}

}  // namespace
