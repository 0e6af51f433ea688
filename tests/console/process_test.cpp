// The console commands run as processes against the stand-in probe library.
#include "consolefixture.h"
#include "testsupport.h"

#include <QProcess>

#include <regex>

namespace {

// The exact help text the dispatcher prints, compared byte for byte. Each row, the header
// included, ends with a blank line written as "\r\n\r\n". A change of spacing in any column has to
// be made here as well.
const char* const HELP =
    "command:      description:                                        syntax:\r\n\r\n"
    "program       program firmware file to internal flash             program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>\r\n\r\n"
    "erase         erase the internal flash according to the address   erase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>\r\n\r\n"
    "eraseall      erase all the internal flash                        eraseall <product type> <S/N(optional)>\r\n\r\n"
    "download      download data file to internal flash                download <data file path> <start address(hex)> <force download when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>\r\n\r\n"
    "writeefuse    write data file to efuse                            writeefuse <Encrypt Key Info file path> <Mode Control file Path> <product type> <S/N(optional)>\r\n\r\n"
    "readefuse     read efuse data                                     readefuse <S/N(optional)>\r\n\r\n"
    "reset         reset the target                                    reset <product type> <S/N(optional)>\r\n\r\n"
    "generate      generate firmware file                              generate <input firmware file path> <output firmware file path> <flash start address(hex)> <flash size> <product type>\r\n\r\n"
    "device        get the emulators connected via USB                 device <display count(optional)>\r\n\r\n"
    "load          load firmware file to internal flash                load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>\r\n\r\n"
    "dump          dump internal flash data to file                    dump <start address(hex)> <size(unit:byte)> <output file path> <S/N(optional)>\r\n\r\n"
    "downloadBT    download firmware file to BT flash                  downloadBT <file path> <start address(hex)> <Power Ctrl:GPIOType-GPIOPin-GPIOLevel> <name> <address(hex)> <S/N(optional)>\r\n\r\n"
    "thriftserver  serve the RPC service on 127.0.0.1 or an address    thriftserver <port(0:any free port)> <listen address(optional, 0.0.0.0:every address)>\r\n\r\n"
    "help          show all available command                          help\r\n\r\n";

constexpr uint32_t TARVEX_FLASH = 0x01000000;
// Load address of every build in these tests: 0x10000 past the flash start typed as "1000000".
// With 4 KB pages that is page 16, which the erase test relies on.
constexpr uint32_t IMAGE_AT = 0x01010000;

// Covers three paths. With no command, the help text follows a "there is no command" line and the
// status is 0. With "help", any extra arguments are ignored. Names differing only in case, or
// carrying a suffix, are unknown and give status 255.
TEST_F(ConsoleProcess, DispatcherAnswersWithHelpText) {
  const std::string help = HELP;
  // Without the RPC row (our addition) the text is the 2085 characters users know.
  const size_t rpc = help.find("thriftserver  ");
  // The row's span ends after the blank line that follows it, so adding 4 skips the "\r\n\r\n" and
  // the whole row is removed with its spacing.
  const size_t rpcEnd = help.find("\r\n\r\n", rpc) + 4;
  // The help text minus the RPC row must still be exactly 2085 characters long.
  EXPECT_EQ(help.size() - (rpcEnd - rpc), 2085u);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, "there is no command,available command is as folows:\n" + help + "\n", 0},
      {{"help"}, help + "\n", 0},
      {{"help", "me", "please"}, help + "\n", 0},
      {{"Program"}, "unknown command,available command is as folows:\n" + help + "\n", 255},
      {{"ERASE"}, "unknown command,available command is as folows:\n" + help + "\n", 255},
      {{"load2"}, "unknown command,available command is as folows:\n" + help + "\n", 255},
      {{"DOWNLOADBT"}, "unknown command,available command is as folows:\n" + help + "\n", 255},
  };
  // The printed output is the expected text plus one final "\n" after the help. Only the first
  // argument labels a failure.
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.status, c.status);
  }
}

// Every refusal before the chip is reached: exact lines, 255, and the probe
// never opened (no chip state saved).
TEST_F(ConsoleProcess, ArgumentErrorsReachNoChip) {
  // A valid build exists as fw.bin, so cases that name it fail on their other arguments and not on
  // the file.
  writeAll(path("fw.bin"), makeBuild(2048, IMAGE_AT, IMAGE_AT + 0x100));
  const std::string progSyn =
      "syntax error!\ncorrect syntax:program <firmware file path> <run immediately:y | n> <flash start address(hex)> "
      "<flash size> <product type> <S/N(optional)>\nprogram failed.\n";
  const std::string genSyn =
      "syntax error!\ncorrect syntax:generate <input firmware file path> <output firmware file path> <flash start "
      "address(hex)> <flash size> <product type>\ngenerate failed.\n";
  const std::string loadSyn =
      "syntax error!\ncorrect syntax:load <firmware file path> <erase type> <run immediately:y | n> "
      "<S/N(optional)>\nload failed.\n";
  // The erase syntax text differs in form from the other syntax texts. It is matched exactly as
  // the command prints it.
  const std::string eraseSyn =
      "syntax error!\nerase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y "
      "| n> <flash start address(hex)> <flash size> <product type> <S/N(optional)\nerase failed.\n";
  const std::string dlSyn =
      "syntax error!\ncorrect syntax:download <data file path> <start address(hex)> <force download when conflict "
      "with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> "
      "<S/N(optional)>\ndownload failed.\n";
  const std::string eraseallSyn =
      "syntax error!\ncorrect syntax:eraseall <product type> <S/N(optional)>\neraseall failed.\n";
  const std::string resetSyn = "syntax error!\ncorrect syntax:reset <product type> <S/N(optional)>\nreset failed.\n";
  const std::string dumpSyn =
      "syntax error!\ncorrect syntax:dump <start address(hex)> <size(unit:byte)> <output file path> "
      "<S/N(optional)>\ndump failed.\n";
  // The device command reports its failure as "getdevice failed.", not under its own name.
  const std::string deviceSyn = "syntax error!\ncorrect syntax:device <display count(optional)>\ngetdevice failed.\n";
  // The address order is checked before the force flag. With start equal to end, even "Y" gives
  // this message, while the same "Y" with start below end gives the syntax error.
  const std::string order = "syntax error!\n'start address' should less than 'end address'\nerase failed.\n";
  // A download start must be a multiple of 0x1000. For example 0x1001800 leaves 0x800 and is
  // refused.
  const std::string align =
      "start address error!\ncorrect syntax:  <start address(hex)> download start address should align(4K).\n"
      "download failed.\n";

  // Each case lists its arguments and its exact output. Every case must exit with 255. Uppercase
  // y/n, serials like "12a", too few or too many arguments, and non-hex addresses are all syntax
  // errors. Product types 6 and -1 fail without a reason. Flash sizes 0 and 51201, start "0x1G",
  // and start FFFFF000 fail at the flash info step. The malformed dump cases print nothing at all.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"program", "fw.bin", "y", "1000000", "1024"}, progSyn},
      {{"program", "fw.bin", "y", "1000000", "1024", "0", "1", "2"}, progSyn},
      {{"program", "fw.bin", "Y", "1000000", "1024", "0"}, progSyn},
      {{"program", "fw.bin", "y", "1000000", "1024", "0", "12a"}, progSyn},
      {{"program", "missing.bin", "n", "1000000", "1024", "0"}, "file not exsit:missing.bin\nprogram failed.\n"},
      {{"program", "fw.bin", "n", "1000000", "1024", "6"}, "program failed.\n"},
      {{"program", "fw.bin", "n", "1000000", "1024", "-1"}, "program failed.\n"},
      {{"program", "fw.bin", "n", "1000000", "0", "0"}, "get flash info failed.\nprogram failed.\n"},
      {{"program", "fw.bin", "n", "1000000", "51201", "0"}, "get flash info failed.\nprogram failed.\n"},
      {{"program", "fw.bin", "n", "0x1G", "1024", "0"}, "get flash info failed.\nprogram failed.\n"},
      {{"program", "fw.bin", "n", "FFFFF000", "8", "0"}, "get flash info failed.\nprogram failed.\n"},
      {{"program", "fw.txt", "n", "1000000", "1024", "0"}, "file not exsit:fw.txt\nprogram failed.\n"},
      {{"generate", "fw.bin", "out.bin", "1000000", "1024"}, genSyn},
      {{"generate", "fw.bin", "out.hex", "1000000", "1024", "0"},
       "output firmware file path error!\n<output firmware file path> only support output .bin file\n"
       "generate failed.\n"},
      {{"generate", "fw.bin", "", "1000000", "1024", "0"},
       "output firmware file path error!\n<output firmware file path> is empty\ngenerate failed.\n"},
      {{"load", "fw.bin", "Chip", "y"}, loadSyn},
      {{"load", "fw.bin", "NONE", "y"}, loadSyn},
      {{"load", "fw.bin", "none", "yes"}, loadSyn},
      {{"load", "fw.bin"}, loadSyn},
      {{"load", "fw.bin", "none", "y", "1", "2"}, loadSyn},
      {{"load", "fw.bin", "none", "y", "60010000x"}, loadSyn},
      {{"erase", "1002000", "1003000", "n", "1000000", "1024"}, eraseSyn},
      {{"erase", "10g2000", "1003000", "n", "1000000", "1024", "0"}, eraseSyn},
      {{"erase", "1002000", "1003000", "Y", "1000000", "1024", "0"}, eraseSyn},
      {{"erase", "1002000", "1003000", "n", "1000000", "1024", "0", "12a"}, eraseSyn},
      {{"erase", "1003000", "1003000", "Y", "1000000", "1024", "0"}, order},
      {{"download", "fw.bin", "1001000", "n", "1000000", "1024"}, dlSyn},
      {{"download", "fw.bin", "zz", "n", "1000000", "1024", "0"}, dlSyn},
      {{"download", "fw.bin", "1001800", "n", "1000000", "1024", "0"}, align},
      {{"download", "fw.bin", "1001000", "Y", "1000000", "1024", "0"}, dlSyn},
      {{"download", "fw.bin", "1001000", "n", "1000000", "1024", "0", "12a"}, dlSyn},
      {{"eraseall"}, eraseallSyn},
      {{"eraseall", "0", "1", "2"}, eraseallSyn},
      {{"eraseall", "0", "12a"}, eraseallSyn},
      {{"eraseall", "7"}, "eraseall failed.\n"},
      {{"reset"}, resetSyn},
      {{"reset", "0", "12a"}, resetSyn},
      {{"reset", "abc"}, "reset failed.\n"},
      {{"dump", "1000000", "16"}, dumpSyn},
      {{"dump", "1000000", "16", "out.bin", "12a"}, dumpSyn},
      {{"dump", "zz", "16", "out.bin"}, ""},
      {{"dump", "1000000", "0", "out.bin"}, ""},
      {{"dump", "1000000", "52428801", "out.bin"}, ""},
      {{"dump", "1000000", "1x", "out.bin"}, ""},
      {{"dump", "1000000", "16", ""}, "dump size:16\ndump failed, file path is empty.\n"},
      {{"device", "1", "2"}, deviceSyn},
  };
  // An empty generate output once became the root folder's out_fw.bin.
  const QString rootOutput = QStringLiteral("/out_fw.bin");
  // The root file must be absent before the loop. Otherwise the check after each case could not
  // tell whether this run made it; ASSERT stops the test here.
  ASSERT_FALSE(QFileInfo::exists(rootOutput)) << "left over from an earlier run";
  // The log folder is made before the listing is taken. It is therefore part of `before` and not
  // counted as a new entry.
  QDir().mkpath(work + "/log_programmer");
  // The snapshot includes hidden entries, so a leftover temporary file from any case would show as
  // a difference.
  const QStringList before = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const Case& c : cases) {
    std::string what;
    // Every argument is quoted, so an empty path argument still shows in the label as ''.
    for (const std::string& a : c.args) what += "'" + a + "' ";
    const RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.status, 255) << what;
    // A chip.state file would mean the probe was opened and the chip saved. None of these refusals
    // may get that far.
    EXPECT_FALSE(QFileInfo::exists(work + "/chip.state")) << what;
    EXPECT_FALSE(QFileInfo::exists(work + "/out.bin")) << what;
    // No new entry may appear in the working folder: no converted image, no dump and no temporary
    // file.
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before) << what;
    EXPECT_FALSE(QFileInfo::exists(rootOutput)) << what;
  }
}

// With "n" the image is written but not started. The converted app_fw.bin stays next to the input,
// and the flash at the load address holds its body.
TEST_F(ConsoleProcess, ProgramBinDownloadsWithoutStart) {
  const QByteArray build = makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100);
  writeAll(path("app.bin"), build);
  const RunResult r = run({"program", "app.bin", "n", "0x01000000", "1024", "0"});
  EXPECT_EQ(withoutProgress(r.out), "program success.\n");
  EXPECT_EQ(r.status, 0);
  const QByteArray fw = readAll(path("app_fw.bin"));
  // More than 48 bytes means the image has a body in front of its 48-byte trailer.
  ASSERT_GT(fw.size(), 48);
  sim::Chip* chip = savedChip();
  ASSERT_NE(chip, nullptr);
  // Only the body is compared: the image's size minus 48 bytes, read from the load address.
  const std::vector<uint8_t> onChip = chip->readFlash(IMAGE_AT, static_cast<size_t>(fw.size()) - 48);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(onChip.data()), int(onChip.size())), fw.left(fw.size() - 48));
  // Programming records the image in the chip's first image-table entry.
  EXPECT_TRUE(chip->imageEntry(0).inUse());
}

// A build for 0x00210000 with product type 1 and flash start 0x00200000 is refused with the bare
// failure line and status 255.
TEST_F(ConsoleProcess, WrongChipFamilyFailsAtConnection) {
  writeAll(path("app.bin"), makeBuild(3000, 0x00210000, 0x00210100));
  const RunResult r = run({"program", "app.bin", "n", "0x00200000", "1024", "1"});
  EXPECT_EQ(r.out, "program failed.\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(ConsoleProcess, GenerateWritesOnlyOnSuccess) {
  writeAll(path("app.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
  QDir().mkpath(path("outdir"));
  // When the output names a folder, the image is written inside it as out_fw.bin.
  RunResult r = run({"generate", "app.bin", "outdir", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "generate success.\n");
  EXPECT_EQ(r.status, 0);
  const QByteArray made = readAll(path("outdir/out_fw.bin"));
  ASSERT_GE(made.size(), 3000 + 48);
  // The trailer starts 48 bytes before the end. Its first two bytes are the pattern in
  // little-endian order.
  const int trailer = made.size() - 48;
  EXPECT_EQ(uint8_t(made[trailer]), 0x5A);  // the trailer's pattern, little-endian 0x565A
  EXPECT_EQ(uint8_t(made[trailer + 1]), 0x56);
  EXPECT_FALSE(QFileInfo::exists(path("app_fw.bin")));  // the converted copy is the command's own: removed

  // A failed conversion leaves the earlier output as it was.
  writeAll(path("bad.bin"), QByteArray(100, '\x01'));
  // A 100-byte file of 0x01 bytes is not a valid build, so the conversion fails and nothing is
  // written.
  r = run({"generate", "bad.bin", "outdir", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "generate failed.\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(readAll(path("outdir/out_fw.bin")), made);

  // A folder that does not exist yet (one level) is made.
  r = run({"generate", "app.bin", "newdir/", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "generate success.\n");
  EXPECT_EQ(readAll(path("newdir/out_fw.bin")), made);

  // An after-build input is the user's own file: copied, never removed.
  r = run({"generate", "outdir/out_fw.bin", "Copy.BIN", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "generate success.\n");
  EXPECT_EQ(readAll(path("Copy.BIN")), made);
  EXPECT_EQ(readAll(path("outdir/out_fw.bin")), made);

  // Missing input: the existing output stays.
  r = run({"generate", "none.bin", "Copy.BIN", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "file not exsit:none.bin\ngenerate failed.\n");
  EXPECT_EQ(readAll(path("Copy.BIN")), made);

  // A non-ASCII path, both ways.
  writeAll(path("fïrmwäre.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
  r = run({"generate", "fïrmwäre.bin", "ausgäbe.bin", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "generate success.\n");
  const QByteArray named = readAll(path("ausgäbe.bin"));  // the input's name is part of the image
  EXPECT_EQ(named.size(), made.size());
  // Only the body is compared: the trailer differs because its comment field is taken from the
  // input's name.
  EXPECT_EQ(named.left(3000), made.left(3000));
}

TEST_F(ConsoleProcess, DownloadWritesDataAndChecksConflicts) {
  QByteArray data(5000, '\0');
  // The bytes follow i*13+1, so data written shifted or truncated would not compare equal.
  for (int i = 0; i < data.size(); ++i) data[i] = char(i * 13 + 1);
  writeAll(path("data.bin"), data);
  RunResult r = run({"download", "data.bin", "1020000", "n", "1000000", "1024", "0"});
  EXPECT_EQ(withoutProgress(r.out), "download success.\n");
  EXPECT_EQ(r.status, 0);
  sim::Chip* chip = savedChip();
  ASSERT_NE(chip, nullptr);
  const std::vector<uint8_t> got = chip->readFlash(0x01020000, 5000);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), 5000), data);
  // The saved chip has been read, and a default Scenario is configured before the next run.
  simprobe::configure(simprobe::Scenario{});

  // The boot information area (the flash start) conflicts unless forced.
  r = run({"download", "data.bin", "1000000", "n", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "download failed.\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(ConsoleProcess, EraseRefusesConflictsOfWholePages) {
  writeAll(path("app.bin"), makeBuild(4096, IMAGE_AT, IMAGE_AT + 0x100));
  // 4096 is a multiple of 16, so no padding is added. The image is 4096 + 48 = 4144 bytes, from
  // 0x01010000 to 0x01011030.
  ASSERT_EQ(run({"program", "app.bin", "n", "1000000", "1024", "0"}).status, 0);
  // The image runs past 0x01011000 (4096 + 48 bytes); the range typed starts
  // after its end, but its first page holds the image's tail.
  RunResult r = run({"erase", "1011800", "1012000", "n", "1000000", "1024", "0"});
  EXPECT_EQ(r.out, "erase failed.\n");
  EXPECT_EQ(r.status, 255);
  sim::Chip* chip = savedChip();
  ASSERT_NE(chip, nullptr);
  // The byte at 0x01011000 is the trailer's first byte, 0x5A. It is not 0xFF, so the refused erase
  // changed nothing.
  EXPECT_NE(chip->readFlash(0x01011000, 1)[0], 0xFF);
  simprobe::configure(simprobe::Scenario{});

  // The page range from 0x01012000 to 0x01013000 lies clear of the image, so no force is needed.
  r = run({"erase", "1012000", "1013000", "n", "1000000", "1024", "0"});
  EXPECT_EQ(withoutProgress(r.out), "erase success.\n");
  EXPECT_EQ(r.status, 0);

  // Forced, with "0x" prefixes. The end address 0x01011000 is itself a page start, and that page
  // is erased too.
  r = run({"erase", "0x1010000", "0x1011000", "y", "1000000", "1024", "0"});
  EXPECT_EQ(withoutProgress(r.out), "erase success.\n");
  chip = savedChip();
  ASSERT_NE(chip, nullptr);
  const std::vector<uint8_t> erased = chip->readFlash(IMAGE_AT, 8192);
  EXPECT_EQ(std::count(erased.begin(), erased.end(), 0xFF), 8192);  // pages 16 and 17, the end's page included
}

TEST_F(ConsoleProcess, DumpRoundTripAndRangeErrors) {
  QByteArray flash(8192, '\0');
  for (int i = 0; i < flash.size(); ++i) flash[i] = char((i * 7) ^ (i >> 5));
  writeAll(path("initial.bin"), flash);
  // The simulated flash starts with the contents of initial.bin.
  scenario(0, "\"flash\": \"initial.bin\"");
  // The size may be given in hex ("0x1000" gives 4096). An output name without a suffix gets
  // ".bin" and a message saying so.
  RunResult r = run({"dump", "0x01000000", "0x1000", "out"});
  EXPECT_EQ(withoutProgress(r.out),
            "dump size:4096\noutput file add .bin suffix!\ndump data size:4096\ndump data to out.bin\n"
            "dump success.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readAll(path("out.bin")), flash.left(4096));

  QDir().mkpath(path("folder"));
  // When the output is a folder, the data goes to dump_temp.bin inside it.
  r = run({"dump", "1001000", "4096", "folder"});
  EXPECT_EQ(withoutProgress(r.out), "dump size:4096\ndump data size:4096\ndump data to folder/dump_temp.bin\n"
                                    "dump success.\n");
  EXPECT_EQ(readAll(path("folder/dump_temp.bin")), flash.mid(4096, 4096));

  // The start 0x00100000 (1048576) lies below the flash start 0x01000000 (16777216). The error
  // prints these values in decimal.
  r = run({"dump", "00100000", "16", "out.bin"});
  EXPECT_EQ(r.out,
            "dump size:16\ndump failed, start address error. start addr:1048576 size:16 flash start:16777216\n");
  EXPECT_EQ(r.status, 255);
  // The start 0xFFFFF000 (4294963200) plus 8192 reaches past 2^32. It is refused as a start
  // address error.
  r = run({"dump", "FFFFF000", "8192", "out.bin"});
  EXPECT_EQ(r.out,
            "dump size:8192\ndump failed, start address error. start addr:4294963200 size:8192 flash start:16777216\n");
  EXPECT_EQ(readAll(path("out.bin")), flash.left(4096));  // the earlier dump stays

  // With no target present, the connection fails after the size line. The earlier out.bin stays
  // unchanged.
  scenario(0, "\"targetAbsent\": true");
  r = run({"dump", "1000000", "16", "out.bin"});
  EXPECT_EQ(r.out, "dump size:16\nconnect device failed.\ndump failed.\n");
  EXPECT_EQ(readAll(path("out.bin")), flash.left(4096));
}

TEST_F(ConsoleProcess, ResetAndEraseAll) {
  RunResult r = run({"reset", "0"});
  EXPECT_EQ(r.out, "reset success.\n");
  EXPECT_EQ(r.status, 0);
  // A serial that a provided probe answers to succeeds. The next, one higher, matches no probe.
  r = run({"eraseall", "0", "600100001"});
  EXPECT_EQ(r.out, "eraseall success.\n");
  EXPECT_EQ(r.status, 0);
  r = run({"eraseall", "0", "600100002"});  // no such probe
  EXPECT_EQ(r.out, "eraseall failed.\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(ConsoleProcess, DeviceListsProbes) {
  scenario(0,
           "\"probes\": [{\"serial\": 11, \"product\": \"Probe A\"}, {\"serial\": 22, \"product\": \"Probe B\"}, "
           "{\"serial\": 33, \"product\": \"Probe C\"}, {\"serial\": 44, \"product\": \"Probe D\"}, "
           "{\"serial\": 55, \"product\": \"Probe E\"}]");
  const std::string rule = "---------------------------------------------------------------\n";
  // A count of 2 lists only the first two of the five probes. The header row uses three tabs after
  // "Product", each probe row one.
  RunResult r = run({"device", "2"});
  EXPECT_EQ(r.out, rule + "get device count: 2\nget device list:\n" + rule + "No.\tProduct\t\t\tS/N\t\n" +
                       "0\tProbe A\t11\n1\tProbe B\t22\n" + rule + "getdevice success.\n");
  EXPECT_EQ(r.status, 0);
  // A count that is not a number lists all five probes.
  r = run({"device", "abc"});
  EXPECT_NE(r.out.find("get device count: 5\n"), std::string::npos);
  EXPECT_NE(r.out.find("4\tProbe E\t55\n"), std::string::npos);
  // With an empty probe list, only the "did not find device" line is printed, with status 255.
  scenario(0, "\"probes\": []");
  r = run({"device"});
  EXPECT_EQ(r.out, "did not find device\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(ConsoleProcess, LoadIdentifiesTheChipAndErases) {
  writeAll(path("app.bin"), makeBuild(3000, IMAGE_AT, IMAGE_AT + 0x100));
  // Every load first prints "find config " with its trailing space, even when the file is absent.
  RunResult r = run({"load", "app.bin", "chip", "n"});
  EXPECT_EQ(withoutProgress(r.out), "find config \nload success.\n");
  EXPECT_EQ(r.status, 0);
  r = run({"load", "app.bin", "sector", "n"});  // table cleared: the same image fits again
  EXPECT_EQ(withoutProgress(r.out), "find config \nload success.\n");
  EXPECT_EQ(r.status, 0);
  sim::Chip* chip = savedChip();
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->imageEntry(0).inUse());
  // After the sector erase, the second load takes entry 0 again and entry 1 stays free.
  EXPECT_FALSE(chip->imageEntry(1).inUse());
  simprobe::configure(simprobe::Scenario{});

  r = run({"load", "missing.bin", "none", "n"});
  EXPECT_EQ(r.out, "find config \nfile not exsit:missing.bin\nload failed.\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
