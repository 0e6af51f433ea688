// writeefuse and readefuse: what reaches the simulated chip's eFuse and flash,
// the console lines and the exit codes; in this process with a virtual clock,
// and as programmer processes on one simulated chip kept in a state file.
#include "consolechip.h"
#include "consolefixture.h"

#include "link/efuseprofile.h"


namespace {

const std::string WRITE_SYNTAX =
    "syntax error!\n"
    "correct syntax:writeefuse <Encrypt Key Info file Path> <Mode Control file Path> <product type> "
    "<S/N(optional)>\n"
    "writeefuse failed.\n";

// A key image as mintkey writes it: CRC word of the other 168 bytes firs
Bytes keyImage(unsigned char seed)
{
    // Bytes 0 to 3 stay zero until the CRC is known. Each later byte i gets seed + 7*i cut to a
    // byte, so for seed 0x21 byte 4 is 0x3D, byte 5 is 0x44, and byte 40 wraps from 0x139 to 0x39.
    Bytes img(efuse::SMT_SIZE, 0);
    for (size_t i = 4; i < img.size(); ++i)
        img[i] = static_cast<unsigned char>(seed + i * 7);
    // The CRC starts from 0xFFFFFFFF and covers every byte after the first four. Changing any of
    // them, as the key CRC row does at byte 100, makes the stored word disagree.
    const uint32_t crc = sim::efuseCrc(0xFFFFFFFF, img.data() + 4, img.size() - 4);
    // The CRC is stored low byte first, so a value of 0x12345678 lands as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        img[i] = static_cast<unsigned char>(crc >> (8 * i));
    return img;
}

// Exactly four bytes long. The refusal rows expect a five-byte file, and the process test a
// three-byte file, to be turned away.
const Bytes MODE_WORD = {0x03, 0x00, 0x5A, 0x01};

// Copies n eFuse bytes from offset from. The caller keeps from + n within kEfuseSize.
Bytes slice(const std::array<uint8_t, sim::kEfuseSize>& fuses, size_t from, size_t n)
{
    return Bytes(fuses.begin() + from, fuses.begin() + from + n);
}

// Each case builds its chip and files through prepare, runs the command in this process, then
// inspects simprobe::chip(). Expectations compare against the fixed key and firmware members.
class WriteEfuse : public ConsoleChip
{
protected:
    // Both files of a product, a chip of the family with firmware in its flash.
    void prepare(int family)
    {
        // useChip comes first, so the flash write below lands on the new family's chip at that
        // family's own flash base.
        useChip(family);
        writeFile("Encrypt_key_info.bin", key);
        writeFile("Mode_control.bin", MODE_WORD);
        // Filling the flash with 0xA5 lets a case tell whether the erase ran. A refusal leaves
        // 0xA5 in place, while a successful run leaves 0xFF.
        simprobe::chip()->writeFlash(simprobe::chip()->profile()->flashBase, firmware);
    }
    std::vector<std::string> args(int type) const
    {
        // The product type is the fourth word. With no fifth word, no serial number is given.
        return {"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin", std::to_string(type)};
    }
    Bytes flashStart() const
    {
        return simprobe::chip()->readFlash(simprobe::chip()->profile()->flashBase, firmware.size());
    }
    // All four areas must match: the key in both SMT copies and the mode word in both test-mode
    // copies.
    void expectBurnt() const
    {
        const auto& f = simprobe::chip()->efuse();
        EXPECT_EQ(slice(f, efuse::SMT_MAIN, efuse::SMT_SIZE), key);
        EXPECT_EQ(slice(f, efuse::SMT_BACKUP, efuse::SMT_SIZE), key);
        EXPECT_EQ(slice(f, efuse::TESTMODE_MAIN, 4), MODE_WORD);
        EXPECT_EQ(slice(f, efuse::TESTMODE_BACKUP, 4), MODE_WORD);
    }
    // Blank means every eFuse byte is zero, so one set bit anywhere keeps this false.
    bool efuseBlank() const
    {
        const auto& f = simprobe::chip()->efuse();
        return std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; });
    }
    void writeFlashTable(const char* eraseTime)
    {
        // The table must sit at config/flash_id.json under the working folder. mkpath succeeds
        // when the folder already exists.
        QDir().mkpath(work.filePath("config"));
        QFile f(work.filePath("config/flash_id.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // %1 takes the row's erase time string, for example "10s", in a one-entry array for the
        // internal flash.
        f.write(QStringLiteral(R"([{"name": "internal", "id": "5A4014", "size": 1, "unit": "M", "eraseTime": "%1"}])")
                    .arg(eraseTime)
                    .toUtf8());
    }

    const Bytes key = keyImage(0x21);
    const Bytes firmware = Bytes(4096, 0xA5);
};

TEST_F(WriteEfuse, ProvisionsEveryFamilyItServes)
{
    // Families 2 and 3 are absent here because the refusal rows expect "chip did not supported"
    // for them.
    for (int family : {0, 1, 4, 5}) {
        SCOPED_TRACE(family);
        prepare(family);
        EXPECT_EQ(run(args(family)), 0) << log.all();
        EXPECT_EQ(out, "writeefuse success.\n");
        expectBurnt();
        // Success leaves the flash start erased to 0xFF and the probe closed.
        EXPECT_EQ(flashStart(), Bytes(firmware.size(), 0xFF));
        EXPECT_FALSE(simprobe::isOpen());
        // The same chip again: already written, refused before the erase.
        simprobe::chip()->writeFlash(simprobe::chip()->profile()->flashBase, firmware);
        simprobe::chip()->clearRequests();
        EXPECT_EQ(run(args(family)), -1);
        EXPECT_EQ(out, "writeefuse failed.\n");
        EXPECT_EQ(flashStart(), firmware);
        EXPECT_EQ(simprobe::chip()->requestCount(0x22), 0u);
    }
}

// Every refusal comes before a probe is opened: nothing erased, nothing burnt.
TEST_F(WriteEfuse, RefusalsBeforeTheProbe)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> arrange;
        std::string out;
    };
    // No arrangement is needed for rows that only break the command words.
    const auto none = [] {};
    const std::vector<Row> rows = {
        {"three words", {"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin"}, none, WRITE_SYNTAX},
        {"six words", {"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin", "0", "1", "2"}, none, WRITE_SYNTAX},
        {"serial not a number",
         {"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin", "0", "12a"},
         none,
         "writeefuse failed.\n"},
        {"zenta", args(2), none, "writeefuse failed, chip did not supported.\n"},
        {"type 3", args(3), none, "writeefuse failed, chip did not supported.\n"},
        {"type 6", args(6), none, "writeefuse failed.\n"},
        {"type text", {"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin", "abc"}, none, "writeefuse failed.\n"},
        {"key missing", args(0), [this] { QFile::remove(work.filePath("Encrypt_key_info.bin")); },
         "writeefuse failed.\n"},
        {"key not .bin",
         {"writeefuse", "key.txt", "Mode_control.bin", "0"},
         [this] { writeFile("key.txt", key); },
         "writeefuse failed.\n"},
        {"key short",
         args(0),
         [this] { writeFile("Encrypt_key_info.bin", Bytes(key.begin(), key.end() - 1)); },
         "writeefuse failed.\n"},
        {"key CRC",
         args(0),
         [this] {
             Bytes bad = key;
             // Byte 100 lies past the CRC word, so the file keeps its length but fails the CRC
             // check.
             bad[100] ^= 0x01;
             writeFile("Encrypt_key_info.bin", bad);
         },
         "writeefuse failed.\n"},
        {"mode missing", args(0), [this] { QFile::remove(work.filePath("Mode_control.bin")); },
         "Mode control file path does not exsit\nwriteefuse failed.\n"},
        {"mode folder",
         {"writeefuse", "Encrypt_key_info.bin", "modedir.bin", "0"},
         [this] { QDir().mkpath(work.filePath("modedir.bin")); },
         "open Mode control file failed\nwriteefuse failed.\n"},
        {"mode long", args(0), [this] { writeFile("Mode_control.bin", Bytes(5, 1)); },
         "writeefuse failed.\n"},
        {"mode not .bin",
         {"writeefuse", "Encrypt_key_info.bin", "mode.dat", "0"},
         [this] { writeFile("mode.dat", MODE_WORD); },
         "writeefuse failed.\n"},
    };
    // Each row starts from a fresh family-0 chip with valid files, so each row breaks exactly one
    // thing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(0);
        row.arrange();
        // Events are cleared after arrange, so the Open check looks only at this run.
        simprobe::clearEvents();
        EXPECT_EQ(run(row.args), -1);
        EXPECT_EQ(out, row.out);
        EXPECT_TRUE(eventsOf(simprobe::Event::Open).empty());
        EXPECT_TRUE(efuseBlank());
        EXPECT_EQ(flashStart(), firmware);
    }
}

// Any of the four images already holding a bit keeps the chip as it is; other
// eFuse bytes (trim, configuration) do not coun
TEST_F(WriteEfuse, WrittenAreasStopTheCommandBeforeTheErase)
{
    // Each row sets bit 7 of one byte on a fresh TarvexII chip. Offsets 0, 95 and 272 must let the
    // burn go ahead, while the other five must stop it.
    const struct {
        unsigned int offset;
        bool refused;
    } rows[] = {{efuse::TESTMODE_BACKUP, true}, {efuse::SMT_BACKUP + 171, true}, {efuse::TESTMODE_MAIN + 3, true},
                {efuse::SMT_MAIN, true},       {511, true},                      {0, false},
                {95, false},                    {272, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        prepare(4);
        // efuse() is written through directly, so the command sees the bit when it reads the chip.
        simprobe::chip()->efuse()[row.offset] = 0x80;
        EXPECT_EQ(run(args(4)), row.refused ? -1 : 0) << log.all();
        if (row.refused) {
            EXPECT_EQ(out, "writeefuse failed.\n");
            EXPECT_EQ(flashStart(), firmware);
            EXPECT_EQ(simprobe::chip()->requestCount(0x22), 0u);
            EXPECT_TRUE(log.has("efuse already written, nothing erased", google::GLOG_ERROR));
        } else {
            EXPECT_EQ(out, "writeefuse success.\n");
            expectBurnt();
        }
    }
}

TEST_F(WriteEfuse, FailedEraseIsWaitedOutFromTheFlashTable)
{
    // The erase request gets a wrong-status reply, which sends the command into its wait-or-fail
    // path.
    const sim::Fault eraseRefused{0x22, 0, sim::FaultKind::WrongStatus, 0};
    struct Row {
        const char* name;
        int family;
        const char* eraseTime;  // null: no table
        std::string out;
        unsigned int seconds;
    };
    // The rows expect a countdown of the table's erase time less three seconds. 10s gives seven
    // one-second sleeps printed from 6 down to 0, 4s gives one, and 3s gives none and fails. Kovu
    // fails without waiting whatever the table says.
    const Row rows[] = {
        {"kovu, no wait", 1, "10s", "eraseAllFlash failed\nwriteefuse failed.\n", 0},
        {"ten seconds", 0, "10s",
         "erase wait 6(s).erase wait 5(s).erase wait 4(s).erase wait 3(s).erase wait 2(s).erase wait 1(s)."
         "erase wait 0(s).writeefuse success.\n",
         7},
        {"four seconds", 5, "4s", "erase wait 0(s).writeefuse success.\n", 1},
        {"three seconds", 0, "3s", "eraseAllFlash failed\nwriteefuse failed.\n", 0},
        {"no table", 4, nullptr, "eraseAllFlash failed\nwriteefuse failed.\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's table is removed first, so the no-table row really has none.
        QFile::remove(work.filePath("config/flash_id.json"));
        if (row.eraseTime != nullptr)
            writeFlashTable(row.eraseTime);
        prepare(row.family);
        simprobe::chip()->addFault(eraseRefused);
        // Sleeps are cleared so that sleepsOf(1000) counts only this run's one-second sleeps.
        sleeps.clear();
        // Whether the run should pass is read from its expected console text.
        const bool passes = row.out.find("success") != std::string::npos;
        EXPECT_EQ(run(args(row.family)), passes ? 0 : -1) << log.all();
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(sleepsOf(1000), row.seconds);
        // The chip is not asked whether it is back before the burn.
        EXPECT_EQ(simprobe::chip()->requestCount(0x01), 0u);
        if (passes)
            expectBurnt();
        else
            EXPECT_TRUE(efuseBlank());
    }
}

TEST_F(WriteEfuse, UnreadableFlashIdIsReportedOnTheSameLine)
{
    prepare(0);
    // A refused flash-id read prints its message with no newline, and the burn still completes.
    simprobe::chip()->addFault({0x2B, 0, sim::FaultKind::WrongStatus, 0});
    EXPECT_EQ(run(args(0)), 0) << log.all();
    EXPECT_EQ(out, "get flash id failed!writeefuse success.\n");
    expectBurnt();
}

TEST_F(WriteEfuse, UnreadableEfuseStopsBeforeTheErase)
{
    prepare(0);
    // The fault targets 0x29, the code the readefuse test collects as eFuse reads. The run must
    // fail with flash and eFuse untouched.
    simprobe::chip()->addFault({0x29, 1, sim::FaultKind::WrongStatus, 0});
    EXPECT_EQ(run(args(0)), -1);
    EXPECT_EQ(out, "writeefuse failed.\n");
    EXPECT_EQ(flashStart(), firmware);
    EXPECT_TRUE(efuseBlank());
}

// Adds nothing to ConsoleChip; it exists so the readefuse cases get their own suite name.
class ReadEfuse : public ConsoleChip
{
};

TEST_F(ReadEfuse, FailuresPrintTheFailureLine)
{
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string out;
        bool closed;
    };
    const std::vector<Row> rows = {
        {"no layout file", [] {}, "read efuse failed.\n", true},
        {"layout not JSON",
         [this] {
             placeLayouts();
             QFile f(work.filePath("prog/config/tarvex2_efuse_config.json"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // The object is cut off mid-value, so the layout file exists but does not parse.
             f.write("[{\"name\": ");
         },
         "read efuse failed.\n", true},
        {"efuse read refused",
         [this] {
             placeLayouts();
             simprobe::chip()->addFault({0x29, 0, sim::FaultKind::WrongStatus, 0});
         },
         "read efuse failed.\n", true},
        {"no target",
         [this] {
             placeLayouts();
             simprobe::setTargetAbsent(true);
         },
         "connect device failed.\nread efuse failed.\n", false},
        {"stub never ready",
         [this] {
             placeLayouts();
             simprobe::setStubNeverReady(true);
         },
         "connect failed.\nread efuse failed.\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The layouts are removed before each row, so only rows that call placeLayouts have them;
        // the first row relies on this.
        QDir(work.filePath("prog/config")).removeRecursively();
        useChip(4);
        row.arrange();
        EXPECT_EQ(run({"readefuse"}), -1);
        EXPECT_EQ(out, row.out);
        // Only rows with closed set check that the probe ends closed. The no-target and
        // never-ready rows skip the check.
        if (row.closed) {
            EXPECT_FALSE(simprobe::isOpen());
        }
    }
}

TEST_F(ReadEfuse, SerialNumberOnlyFromATwoWordList)
{
    // A Zenta scenario with two probes, so the serial number decides which one is used.
    simprobe::Scenario s = recording();
    s.family = 2;
    s.probes = {{111, "first"}, {222, "second"}};
    simprobe::configure(s);
    copyStubs();
    placeLayouts();
    EXPECT_EQ(run({"readefuse", "222"}), 0) << log.all();
    EXPECT_EQ(simprobe::selectedSerial(), 222u);
    // The run is expected to make exactly one 800 ms sleep.
    EXPECT_EQ(sleepsOf(800), 1u);
    // Zenta: one read of 32 bytes from offset 0.
    std::vector<Bytes> reads;
    for (const sim::Frame& f : simprobe::chip()->requests())
        if (f.code == 0x29)
            reads.push_back(f.payload);
    EXPECT_EQ(reads, (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x20, 0x00}}));
    // The same two probes are restored for the next run. Given three words, the serial is ignored
    // and the first probe, 111, is chosen.
    simprobe::configure(s);
    EXPECT_EQ(run({"readefuse", "222", "x"}), 0);
    EXPECT_EQ(simprobe::selectedSerial(), 111u);
}

// ---------------------------------------------------------------- processes

// programmer as a process, through the console harness: one chip kept in the
// stand-in's state file from one run to the next.
class EfuseProcess : public ConsoleProcess
{
protected:
    void writeBytes(const QString& name, const Bytes& bytes)
    {
        // Writes the raw bytes to the named file under the working folder.
        writeAll(path(name), QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    }
    std::string golden(const char* name)
    {
        // Golden files are read from the source tree and compared with the whole of stdout.
        return readAll(QStringLiteral(TARVEX_SOURCE_DIR "/tests/console/golden/") + name).toStdString();
    }
    // Makes the same four checks as WriteEfuse::expectBurnt, but on the chip the process saved.
    void expectBurnt(sim::Chip& chip, const Bytes& key)
    {
        const auto& f = chip.efuse();
        EXPECT_EQ(slice(f, efuse::SMT_MAIN, efuse::SMT_SIZE), key);
        EXPECT_EQ(slice(f, efuse::SMT_BACKUP, efuse::SMT_SIZE), key);
        EXPECT_EQ(slice(f, efuse::TESTMODE_MAIN, 4), MODE_WORD);
        EXPECT_EQ(slice(f, efuse::TESTMODE_BACKUP, 4), MODE_WORD);
    }
};

TEST_F(EfuseProcess, WriteEfuseOnTheSimulatedChip)
{
    const Bytes key = keyImage(0x44);
    const Bytes firmware(4096, 0xA5);
    writeBytes("Encrypt_key_info.bin", key);
    writeBytes("Mode_control.bin", MODE_WORD);
    writeBytes("firmware.bin", firmware);
    // Family 0, with the flash preloaded from firmware.bin.
    scenario(0, R"("flash": "firmware.bin")");

    // A bad mode-control file: the chip is not even opened.
    writeBytes("bad_mode.bin", Bytes(3, 1));
    RunResult r = run({"writeefuse", "Encrypt_key_info.bin", "bad_mode.bin", "0"});
    // The command's -1 reaches the parent as exit status 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "writeefuse failed.\n");
    // No saved chip means the run never opened one.
    EXPECT_EQ(savedChip(), nullptr);

    r = run({"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "writeefuse success.\n");
    sim::Chip* chip = savedChip();
    ASSERT_NE(chip, nullptr);
    expectBurnt(*chip, key);
    // The burn erased the flash start, leaving 0xFF where the firmware was.
    EXPECT_EQ(chip->readFlash(chip->profile()->flashBase, firmware.size()), Bytes(firmware.size(), 0xFF));

    // A third run on the already burnt chip is refused, and the eFuse still holds the same key and
    // mode word.
    r = run({"writeefuse", "Encrypt_key_info.bin", "Mode_control.bin", "0"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "writeefuse failed.\n");
    chip = savedChip();
    ASSERT_NE(chip, nullptr);
    expectBurnt(*chip, key);
}

TEST_F(EfuseProcess, ReadEfusePrintsTheFamilyLayout)
{
    std::string fuses;
    // Builds 512 eFuse bytes as hex text, where byte i is (i*37 + 11) & 0xFF: byte 0 is 0B, byte 1
    // is 30, byte 2 is 55.
    for (int i = 0; i < 512; ++i) {
        // Holds two hex digits plus the terminating null.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", (i * 37 + 11) & 0xFF);
        fuses += pair;
    }
    const struct {
        int family;
        const char* golden;
    } rows[] = {{0, "readefuse_tarvex.txt"}, {2, "readefuse_zenta.txt"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.golden);
        // The state file is removed, so each row starts from a new chip built from its scenario.
        QFile::remove(path("chip.state"));
        scenario(row.family, R"("efuse": ")" + fuses + "\"");
        const RunResult r = run({"readefuse"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, golden(row.golden));
    }
    // Without the layout file beside the program: the failure line, after the probe is closed.
    QFile::remove(app + "/config/efuse_config.json");
    QFile::remove(path("chip.state"));
    scenario(0);
    const RunResult r = run({"readefuse"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "read efuse failed.\n");
}

}  // namespace
