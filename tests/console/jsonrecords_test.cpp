// The command line's JSON record files: exact text written, what reads back,
// and what refuses a file.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "cmdlineserver.h"
#include "testsupport.h"

namespace {

// Builds an ImageInfo from its fields in the order given here, so each test case fits on one line.
ImageInfo image(int index, int pattern, int version, int binSize, int checkSum, int load, int run, int spi,
                int boot, const std::string& comments)
{
  ImageInfo i;
  i.index = index;
  i.pattern = pattern;
  i.version = version;
  i.bin_size = binSize;
  i.check_sum = checkSum;
  i.load_addr = load;
  i.run_addr = run;
  i.spi_access_mode = spi;
  i.boot_config = boot;
  i.comments = comments;
  return i;
}

// Same for NVDSInfo; status is the field that reading never restores.
NVDSInfo nvds(int tag, int size, const std::string& value, bool status, int operation, int start, int page)
{
  NVDSInfo n;
  n.tagID = tag;
  n.size = size;
  n.value = value;
  n.status = status;
  n.operation = operation;
  n.start_addr = start;
  n.page_size = page;
  return n;
}

// Only index and action are set; the other fields keep their defaults, which is how a written
// event comes back when read.
CommitEvent event(int index, const std::string& action)
{
  CommitEvent e;
  e.index = index;
  e.action = action;
  return e;
}

// Fixture over FileTest's temporary folder. entries lists hidden names too, so a temporary file
// left behind by a writer would make the equality checks fail.
class JsonRecordsTest : public FileTest {
 protected:
  std::string text(const char* name) const { return readFile(path(name)).toStdString(); }
  void put(const char* name, const std::string& content) const { writeFile(path(name), QByteArray::fromStdString(content)); }
  QStringList entries() const { return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

  // One server and one capture of log lines per test; log keeps its lines until a test clears
  // them.
  CmdLineServer server;
  LogCapture log;
};

// ------------------------------------------------------------------ writers

TEST_F(JsonRecordsTest, ChipImageFileIsTheStyledTextWithWordsAsSignedNumbers)
{
  ChipImage table;
  table.securityMode = true;
  table.result = true;  // not stored
  // Words with the top bit set are stored as signed 32-bit numbers: check_sum 0x89ABCDEF is
  // written as -1985229329, while boot_config 0x444 stays 1092.
  table.images.push_back(image(0, 22106, 1, 20480, int32_t(0x89ABCDEF), 0x01002000, 0x01002101, 11, 0x444, "app one"));
  // 0x80000000 comes out as -2147483648, and run address -1 as -1.
  table.images.push_back(image(9, 22106, 2, 4096, 0x7FFFFFFF, int32_t(0x80000000), -1, 11, 0x44, ""));

  ASSERT_EQ(server.writeChipImgJson(spath("chip.json"), table), 0);
  // Members sorted by name, three-space indentation, " : " between name and value and a closing
  // newline; chip_secure comes from securityMode.
  EXPECT_EQ(text("chip.json"),
            "{\n"
            "   \"chip_secure\" : true,\n"
            "   \"images\" : [\n"
            "      {\n"
            "         \"bin_size\" : 20480,\n"
            "         \"boot_config\" : 1092,\n"
            "         \"check_sum\" : -1985229329,\n"
            "         \"comments\" : \"app one\",\n"
            "         \"index\" : 0,\n"
            "         \"load_addr\" : 16785408,\n"
            "         \"pattern\" : 22106,\n"
            "         \"run_addr\" : 16785665,\n"
            "         \"spi_access_mode\" : 11,\n"
            "         \"version\" : 1\n"
            "      },\n"
            "      {\n"
            "         \"bin_size\" : 4096,\n"
            "         \"boot_config\" : 68,\n"
            "         \"check_sum\" : 2147483647,\n"
            "         \"comments\" : \"\",\n"
            "         \"index\" : 9,\n"
            "         \"load_addr\" : -2147483648,\n"
            "         \"pattern\" : 22106,\n"
            "         \"run_addr\" : -1,\n"
            "         \"spi_access_mode\" : 11,\n"
            "         \"version\" : 2\n"
            "      }\n"
            "   ]\n"
            "}\n");
  // The write logs no error.
  EXPECT_EQ(log.count(google::GLOG_ERROR), 0) << log.dump();
}

// An empty list is written as null, not as an empty array.
TEST_F(JsonRecordsTest, EmptyListsAreWrittenAsNull)
{
  ASSERT_EQ(server.writeChipImgJson(spath("chip.json"), ChipImage()), 0);
  ASSERT_EQ(server.writeTRANSJson(spath("trans.json"), {}), 0);
  ASSERT_EQ(server.writeNVDSJson(spath("nvds.json"), {}), 0);
  // A default ChipImage writes chip_secure false.
  EXPECT_EQ(text("chip.json"), "{\n   \"chip_secure\" : false,\n   \"images\" : null\n}\n");
  EXPECT_EQ(text("trans.json"), "{\n   \"events\" : null\n}\n");
  EXPECT_EQ(text("nvds.json"), "{\n   \"nvds\" : null\n}\n");
}

TEST_F(JsonRecordsTest, TransactionFileHoldsIndexActionAndResultOnly)
{
  // path, bootinfo, imageinfo and chipimg are set only to show that the writer leaves them out.
  CommitEvent e = event(3, "download");
  e.path = "/fw/app_fw.bin";
  e.bootinfo = "boot.json";
  e.imageinfo = "img.json";
  e.result = true;
  e.chipimg.securityMode = true;
  // A negative index and an empty action are written as they are; result defaults to false.
  ASSERT_EQ(server.writeTRANSJson(spath("trans.json"), {e, event(-7, "")}), 0);
  EXPECT_EQ(text("trans.json"),
            "{\n"
            "   \"events\" : [\n"
            "      {\n"
            "         \"action\" : \"download\",\n"
            "         \"index\" : 3,\n"
            "         \"result\" : true\n"
            "      },\n"
            "      {\n"
            "         \"action\" : \"\",\n"
            "         \"index\" : -7,\n"
            "         \"result\" : false\n"
            "      }\n"
            "   ]\n"
            "}\n");
}

TEST_F(JsonRecordsTest, ExistingFileIsReplacedWhole)
{
  put("nvds.json", std::string(4000, 'x'));
  ASSERT_EQ(server.writeNVDSJson(spath("nvds.json"), {}), 0);
  // None of the 4000 old bytes remains after the shorter text.
  EXPECT_EQ(text("nvds.json"), "{\n   \"nvds\" : null\n}\n");
  // No temporary file is left beside it.
  EXPECT_EQ(entries(), QStringList{"nvds.json"});
}

TEST_F(JsonRecordsTest, WritingThroughALinkReplacesTheFileItNames)
{
  put("real.json", "old");
  ASSERT_EQ(::symlink(spath("real.json").c_str(), spath("link.json").c_str()), 0);
  ASSERT_EQ(server.writeTRANSJson(spath("link.json"), {}), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(spath("link.json").c_str(), &st), 0);
  // The link stays a link; only the file it names gets the new text.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(text("real.json"), "{\n   \"events\" : null\n}\n");
}

TEST_F(JsonRecordsTest, WriterFailures)
{
  ASSERT_TRUE(QDir(tmp.path()).mkdir("folder"));
  const std::string missing = spath("no/such/folder/out.json");
  const std::string folder = spath("folder");
  // A missing folder fails to open, and the log line names the full path.
  EXPECT_EQ(server.writeChipImgJson(missing, ChipImage()), -1);
  EXPECT_TRUE(log.has(google::GLOG_ERROR, "failed to open file: " + missing)) << log.dump();
  // A directory as target fails the same way.
  EXPECT_EQ(server.writeNVDSJson(folder, {}), -1);
  EXPECT_TRUE(log.has(google::GLOG_ERROR, "failed to open file: " + folder)) << log.dump();
  // A NUL would cut the path short and name another file.
  EXPECT_EQ(server.writeTRANSJson(spath("cut.json") + std::string(1, '\0') + "x", {}), -1);
  // None of the failed writes created anything.
  EXPECT_EQ(entries(), QStringList{"folder"});
}

TEST_F(JsonRecordsTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
  put("chip.json", "previous table");
  ChipImage table;
  for (int i = 0; i < 10; ++i) table.images.push_back(image(i, 22106, 1, 4096, i, 0x01002000, 0x01002000, 11, 68, "x"));
  {
    // Inside this block the size limit of 64 leaves too little room for ten images, so the write
    // fails partway.
    FileSizeLimit limit(64);
    EXPECT_EQ(server.writeChipImgJson(spath("chip.json"), table), -1);
  }
  EXPECT_TRUE(log.has(google::GLOG_ERROR, "failed to write file: " + spath("chip.json"))) << log.dump();
  // The failed write leaves the old file as it was and removes its temporary.
  EXPECT_EQ(text("chip.json"), "previous table");
  EXPECT_EQ(entries(), QStringList{"chip.json"});
}

// ------------------------------------------------------------------ round trips

TEST_F(JsonRecordsTest, NvdsListReadsBackWhole_StatusFalse)
{
  const std::vector<NVDSInfo> items = {
      nvds(0x20, 3, "A1B2C3", true, 0, 0x0107F000, 4096),
      nvds(-1, 0, "", true, 1, int32_t(0x80000000), -1),  // words with the top bit set
      nvds(0x21, 0, "", false, 2, 0, 0),
      nvds(0, 0, "", false, 3, int32_t(0xFFFFF000), 256),
  };
  ASSERT_EQ(server.writeNVDSJson(spath("nvds.json"), items), 0);
  // Prefilled with an old item: reading replaces the list instead of appending to it.
  std::vector<NVDSInfo> back = {nvds(99, 0, "stale", true, 1, 0, 0)};
  ASSERT_EQ(server.readNVDSJson(spath("nvds.json"), back), 0) << log.dump();
  ASSERT_EQ(back.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    NVDSInfo expected = items[i];
    // status is never read back, whatever was written; every other field returns unchanged, words
    // with the top bit set included.
    expected.status = false;
    EXPECT_EQ(back[i], expected) << i;
  }
}

TEST_F(JsonRecordsTest, TransactionsReadBackIndexAndActionOnly)
{
  // 0x80000001 as a signed index survives the round trip.
  CommitEvent e = event(int32_t(0x80000001), "delete");
  e.path = "p";
  e.bootinfo = "b";
  e.imageinfo = "i";
  e.result = true;
  e.chipimg.images.push_back(ImageInfo());
  ASSERT_EQ(server.writeTRANSJson(spath("trans.json"), {e, event(1, "download")}), 0);
  std::vector<CommitEvent> back;
  ASSERT_EQ(server.readTRANSJson(spath("trans.json"), back), 0) << log.dump();
  // Only index and action come back; path, bootinfo, imageinfo, result and chipimg keep their
  // defaults.
  EXPECT_EQ(back, (std::vector<CommitEvent>{event(int32_t(0x80000001), "delete"), event(1, "download")}));
}

TEST_F(JsonRecordsTest, TransactionReaderTakesTheTextsWrittenByHand)
{
  // A comment line and free spacing are accepted.
  put("trans.json",
      "// commit plan\n"
      "{ \"events\": [ { \"index\": 2, \"action\": \"download\", \"path\": \"/fw/a_fw.bin\",\n"
      "  \"bootinfo\": \"boot.json\", \"imageinfo\": \"img.json\", \"result\": true } ] }\n");
  std::vector<CommitEvent> back;
  ASSERT_EQ(server.readTRANSJson(spath("trans.json"), back), 0) << log.dump();
  CommitEvent expected = event(2, "download");
  expected.path = "/fw/a_fw.bin";
  expected.bootinfo = "boot.json";
  expected.imageinfo = "img.json";
  // The reader takes path, bootinfo and imageinfo from the file but not result, which stays false
  // although the file says true.
  EXPECT_EQ(back, std::vector<CommitEvent>{expected});
}

// ------------------------------------------------------------------ NVDS size rule

TEST_F(JsonRecordsTest, NvdsSizeRuleHoldsForWritesOnly)
{
  // For operation 0 the size must be half the hex value's length, rounded down: "A1B2" needs 2,
  // "A1B" needs 1 and "" needs 0. Other operations accept any size, even -1.
  struct Case {
    int operation;
    const char* value;
    int size;
    bool ok;
  } cases[] = {
      {0, "A1B2", 2, true},  {0, "A1B", 1, true},   // odd length: half, rounded down
      {0, "A1B2", 1, false}, {0, "A1B2", 3, false}, {0, "A1B", 2, false},
      {0, "", 0, true},      {0, "", -1, false},
      {1, "", 7, true},      {2, "A1B2", 99, true}, {3, "", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " op " + std::to_string(c.operation) + " size " + std::to_string(c.size));
    // The writer never checks the rule; only the reader refuses.
    ASSERT_EQ(server.writeNVDSJson(spath("nvds.json"), {nvds(5, c.size, c.value, false, c.operation, 0, 0)}), 0);
    // Cleared after the write so the log check sees only the reader's lines.
    log.lines.clear();
    std::vector<NVDSInfo> back;
    EXPECT_EQ(server.readNVDSJson(spath("nvds.json"), back), c.ok ? 0 : -1);
    // A refused item is not added.
    EXPECT_EQ(back.size(), c.ok ? 1u : 0u);
    EXPECT_EQ(log.has(google::GLOG_ERROR, "write nvds cmd size does not match the value size"), !c.ok) << log.dump();
  }
}

TEST_F(JsonRecordsTest, NvdsSizeBreakKeepsEarlierItemsAndStops)
{
  // The second item's size 5 does not match "BB", whose size is 1.
  ASSERT_EQ(server.writeNVDSJson(spath("nvds.json"), {nvds(1, 1, "AA", false, 0, 0, 0), nvds(2, 5, "BB", false, 0, 0, 0),
                                                      nvds(3, 1, "CC", false, 0, 0, 0)}),
            0);
  std::vector<NVDSInfo> back;
  EXPECT_EQ(server.readNVDSJson(spath("nvds.json"), back), -1);
  // Reading stops at the broken item: the first item is kept, the third is never read, and the
  // call returns -1.
  EXPECT_EQ(back, std::vector<NVDSInfo>{nvds(1, 1, "AA", false, 0, 0, 0)});
}

// ------------------------------------------------------------------ image and boot information

TEST_F(JsonRecordsTest, ImageInformationFields)
{
  put("img.json",
      "{ \"image\": { \"pattern\": 22106, \"version\": 4294967295, \"bin_size\": 20480,\n"
      "  \"check_sum\": 2309737967, \"load_addr\": 16785408, \"run_addr\": -1,\n"
      "  \"spi_access_mode\": 11, \"boot_config\": 3147, \"comments\": \"ABCDEFGHIJKLMNOP\",\n"
      "  \"index\": 4294967295 } }");
  tagImgInfo r;
  // Filled with 0xAA so any field the reader skipped would show.
  std::memset(&r, 0xAA, sizeof r);
  ASSERT_EQ(server.readImgInfoJson(spath("img.json"), r), 0) << log.dump();
  // Pattern 22106 is 0x565A.
  EXPECT_EQ(r.pattern, 0x565A);
  // Version keeps only its low 16 bits: 4294967295 gives 0xFFFF.
  EXPECT_EQ(r.version, 0xFFFF);
  EXPECT_EQ(r.bin_size, 20480u);
  // 2309737967 is accepted as the unsigned form of 0x89ABCDEF; the boot test shows the signed form
  // is accepted too.
  EXPECT_EQ(r.check_sum, 0x89ABCDEFu);
  EXPECT_EQ(r.load_addr, 0x01002000u);
  EXPECT_EQ(r.run_addr, 0xFFFFFFFFu);  // signed form, as the writers store words
  EXPECT_EQ(r.spi_access_mode, 11u);
  EXPECT_EQ(r.boot_config, 0xC4Bu);
  // The 16-character comment is cut to the 12 bytes of comments, with no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.comments), sizeof r.comments), "ABCDEFGHIJKL");
  // index takes the full 32 bits.
  EXPECT_EQ(r.index, 0xFFFFFFFFu);
}

TEST_F(JsonRecordsTest, ImageInformationShortCommentsAndMissingMembers)
{
  // Pattern 87642 is 65536 + 22106 and comes back as 0x565A, its low 16 bits. A short comment is
  // padded with zeros to 12 bytes. An empty or missing image object gives a zero record and still
  // succeeds.
  struct Case {
    const char* file;
    uint16_t pattern;
    const char* comments;  // 12 bytes
  } cases[] = {
      {"{ \"image\": { \"pattern\": 87642, \"comments\": \"abc\" } }", 0x565A, "abc\0\0\0\0\0\0\0\0\0"},
      {"{ \"image\": {} }", 0, "\0\0\0\0\0\0\0\0\0\0\0\0"},
      {"{ \"other\": 1 }", 0, "\0\0\0\0\0\0\0\0\0\0\0\0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put("img.json", c.file);
    tagImgInfo r;
    std::memset(&r, 0xAA, sizeof r);
    ASSERT_EQ(server.readImgInfoJson(spath("img.json"), r), 0) << log.dump();
    tagImgInfo expected{};
    expected.pattern = c.pattern;
    std::memcpy(expected.comments, c.comments, sizeof expected.comments);
    // The whole record is compared byte for byte, so each member the file lacks must be zeroed,
    // not left at the 0xAA fill.
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
  }
}

TEST_F(JsonRecordsTest, BootInformationWords)
{
  put("boot.json",
      "{ \"bin_size\": 20480, \"check_sum\": -1985229329, \"load_addr\": 2147483648,\n"
      "  \"run_addr\": 16785665, \"spi_access_mode\": 11 }");
  tagBootInfo b;
  b.boot_config = 77;
  ASSERT_EQ(server.readBootJson(spath("boot.json"), b), 0) << log.dump();
  EXPECT_EQ(b.bin_size, 20480u);
  // Signed -1985229329 gives the same word 0x89ABCDEF.
  EXPECT_EQ(b.check_sum, 0x89ABCDEFu);
  // 2147483648, above the signed range, is taken as 0x80000000.
  EXPECT_EQ(b.load_addr, 0x80000000u);
  EXPECT_EQ(b.run_addr, 0x01002101u);
  EXPECT_EQ(b.spi_access_mode, 11u);
  EXPECT_EQ(b.boot_config, 0u);  // missing member
}

// ------------------------------------------------------------------ reader failures

TEST_F(JsonRecordsTest, ReadersRefuseMissingAndBrokenFiles)
{
  // nullptr means no file. Once a case writes in.json the file stays, so the no-file case must
  // come first.
  struct Case {
    const char* content;  // nullptr: no file
    const char* line;
  } cases[] = {
      {nullptr, "input json file not exist"},
      {"", "parse json file failed"},
      {"{ \"nvds\": [ ", "parse json file failed"},
      {"[ {} ]", "json root is not an object"},
      {"17", "json root is not an object"},
  };
  // 5000 nested brackets.
  std::string deep(5000, '[');  // beyond the parser's nesting limit, which throws
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    if (c.content) put("in.json", c.content);
    const std::string p = spath("in.json");
    // Outputs are prefilled so the checks below can show that each reader leaves them untouched on
    // failure.
    std::vector<NVDSInfo> items = {nvds(1, 0, "", false, 1, 0, 0)};
    std::vector<CommitEvent> events = {event(4, "kept")};
    tagBootInfo boot;
    boot.bin_size = 5;
    tagImgInfo img{};
    img.bin_size = 6;
    log.lines.clear();
    EXPECT_EQ(server.readNVDSJson(p, items), -1);
    EXPECT_EQ(server.readTRANSJson(p, events), -1);
    EXPECT_EQ(server.readBootJson(p, boot), -1);
    EXPECT_EQ(server.readImgInfoJson(p, img), -1);
    // Each of the four readers logs exactly one error.
    EXPECT_EQ(log.count(google::GLOG_ERROR), 4) << log.dump();
    EXPECT_TRUE(log.has(google::GLOG_ERROR, c.line)) << log.dump();
    // Outputs stay as they were.
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(events, std::vector<CommitEvent>{event(4, "kept")});
    EXPECT_EQ(boot.bin_size, 5u);
    EXPECT_EQ(img.bin_size, 6u);
  }
  // The parser's nesting-limit exception is caught and reported as an ordinary parse failure,
  // returning -1.
  put("deep.json", "{ \"nvds\": " + deep);
  std::vector<NVDSInfo> items;
  EXPECT_EQ(server.readNVDSJson(spath("deep.json"), items), -1);
  EXPECT_TRUE(log.has(google::GLOG_ERROR, "parse json file failed")) << log.dump();
}

TEST_F(JsonRecordsTest, ListWithoutElementsEmptiesTheOutputAndFails)
{
  // A missing member, null, an empty array, a number or string, and an object: none is a list with
  // elements.
  const char* files[] = {"{}", "{ \"nvds\": null, \"events\": null }", "{ \"nvds\": [], \"events\": [] }",
                         "{ \"nvds\": 5, \"events\": \"text\" }", "{ \"nvds\": {}, \"events\": {} }"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    put("in.json", f);
    log.lines.clear();
    std::vector<NVDSInfo> items = {nvds(1, 0, "", false, 1, 0, 0)};
    std::vector<CommitEvent> events = {event(4, "old")};
    // Unlike a broken file, these clear the output before failing.
    EXPECT_EQ(server.readNVDSJson(spath("in.json"), items), -1);
    EXPECT_EQ(server.readTRANSJson(spath("in.json"), events), -1);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(events.empty());
    // One file serves both readers, each checking its own member.
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "no NVDS cmd to run")) << log.dump();
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "no transactions to commit")) << log.dump();
  }
}

// Members of a kind no conversion takes fail the read with an ERROR line naming
// the member; no jsoncpp exception leaves the routine.
TEST_F(JsonRecordsTest, MembersOfTheWrongKindAreRefused)
{
  // which picks the reader to call.
  struct Case {
    const char* file;
    int which;  // 0 nvds, 1 transactions, 2 boot, 3 image
    const char* member;
  } cases[] = {
      {"{ \"nvds\": [ { \"tag_id\": \"5\" } ] }", 0, "tag_id"},
      {"{ \"nvds\": [ { \"size\": 1.5 } ] }", 0, "size"},
      {"{ \"nvds\": [ { \"start_addr\": 4294967296 } ] }", 0, "start_addr"},
      {"{ \"nvds\": [ { \"page_size\": -2147483649 } ] }", 0, "page_size"},
      {"{ \"nvds\": [ { \"operation\": true } ] }", 0, "operation"},
      {"{ \"nvds\": [ { \"value\": 1234 } ] }", 0, "value"},
      {"{ \"nvds\": [ 7 ] }", 0, "nvds"},
      {"{ \"events\": [ { \"action\": [\"a\"] } ] }", 1, "action"},
      {"{ \"events\": [ { \"index\": { \"n\": 1 } } ] }", 1, "index"},
      {"{ \"events\": [ null ] }", 1, "events"},
      {"{ \"check_sum\": \"0x10\" }", 2, "check_sum"},
      {"{ \"boot_config\": 18446744073709551615 }", 2, "boot_config"},
      {"{ \"image\": 5 }", 3, "image"},
      {"{ \"image\": { \"comments\": 12 } }", 3, "comments"},
      {"{ \"image\": { \"check_sum\": -2147483649 } }", 3, "check_sum"},
  };
  // Accepted numbers run from -2147483648 to 4294967295, so 4294967296 and -2147483649 are
  // refused. Fractions, booleans, strings given for numbers and numbers given for strings are
  // refused as well. List elements that are not objects are reported under the list's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put("in.json", c.file);
    log.lines.clear();
    const std::string p = spath("in.json");
    int r = 0;
    std::vector<NVDSInfo> items;
    std::vector<CommitEvent> events;
    tagBootInfo boot;
    // Preset to 9 so a reader that fails partway is seen to leave the record untouched.
    boot.load_addr = 9;
    tagImgInfo img{};
    img.load_addr = 9;
    switch (c.which) {
      case 0: r = server.readNVDSJson(p, items); break;
      case 1: r = server.readTRANSJson(p, events); break;
      case 2: r = server.readBootJson(p, boot); break;
      default: r = server.readImgInfoJson(p, img); break;
    }
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, std::string("json member has the wrong kind: ") + c.member)) << log.dump();
    // The lists stay empty: a member of the wrong kind adds no item.
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(boot.load_addr, 9u);
    EXPECT_EQ(img.load_addr, 9u);
  }
}

}  // namespace
