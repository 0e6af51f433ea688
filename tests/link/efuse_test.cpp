// eFuse operators of the five chip families against the simulated chip: what
// reaches the fuses, what is refused before the first write, the read-clock
// register sequences and the hardware CRC.
#include "linktestutil.h"
#include "simdoor.h"

#include "link/command.h"
#include "link/efuseoperators.h"
#include "link/framelogger.h"
#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

// CRC-32/MPEG-2 written bit by bit from its published parameters (poly
// 0x04C11DB7, init 0xFFFFFFFF, no reflection, no final XOR), fed with the
// bytes of each 16-bit little-endian unit high byte first.
unsigned int mpeg2(unsigned int crc, const unsigned char* data, size_t n)
{
    // Each input byte is XORed into the top byte of the register, then eight shifts follow, with
    // the polynomial XORed in whenever the bit shifted out was set. The caller supplies the
    // starting value, so a later call can continue from an earlier result.
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<unsigned int>(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Swaps each adjacent byte pair so that every 16-bit little-endian unit reaches mpeg2 high byte
// first: bytes 11 22 33 44 are fed as 22 11 44 33. The loop stops at i + 1 < n, so an odd trailing
// byte keeps its place.
unsigned int keyImageCrc(const unsigned char* data, size_t n)
{
    Bytes swapped(data, data + n);
    for (size_t i = 0; i + 1 < n; i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    return mpeg2(0xFFFFFFFF, swapped.data(), swapped.size());
}

// Pins the bitwise reference to the algorithm's known check value for "123456789". Every later
// expectation that is built from keyImageCrc rests on this.
TEST(EfuseCrcReference, PublishedCheckValue)
{
    const std::string check = "123456789";
    EXPECT_EQ(mpeg2(0xFFFFFFFF, reinterpret_cast<const unsigned char*>(check.data()), check.size()), 0x0376E6E7u);
}

// A 172-byte key image: CRC word, then 168 bytes of key material.
Bytes keyImage(unsigned char seed = 0x5B)
{
    // Bytes 4 to 171 come from a mix of index and seed, so different seeds give different key
    // material. Bytes 0 to 3 stay zero until the CRC is stored.
    Bytes image(172, 0);
    for (size_t i = 4; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>((i * 73 + seed) ^ (i >> 3));
    // The CRC covers only the 168 key bytes after the CRC word. It is stored little-endian in
    // bytes 0 to 3, so a CRC of 0xAABBCCDD is stored as DD CC BB AA.
    const unsigned int crc = keyImageCrc(image.data() + 4, 168);
    for (int i = 0; i < 4; ++i)
        image[i] = static_cast<unsigned char>(crc >> (8 * i));
    return image;
}

// A four-byte testmode image. The scenarios expect it at offset 336 in the main area and at 96 in
// the backup area.
const Bytes MODE_WORD = {0x01, 0x00, 0xA5, 0x00};

// hardwareCrc chooses the expected-result column of each scenario and whether register frames may
// appear at all. In this table it is false only for Zenta.
struct Family {
    unsigned int productType;
    const char* name;
    bool hardwareCrc;
};
const Family FAMILIES[] = {
    {CHIP_TARVEX, "Tarvex", true},   {CHIP_KOVU, "Kovu", true},
    {CHIP_ZENTA, "Zenta", false},    {CHIP_TARVEX2, "TarvexII", true},
    {CHIP_TARVEX2BT, "TarvexIIbt", true},
};

// One simulated chip of a family, ready for eFuse work, with the command layer on it.
struct Rig {
    // The global product type is set before the chip is built and before setConnection. The
    // operator is chosen from chipInfo::m_productType at setConnection, as
    // OperatorFollowsTheProductTypeAtSetConnection shows. Requests are recorded so that tests can
    // count and inspect frames. Chips whose profile needs the stub enter it first.
    explicit Rig(unsigned int productType)
    {
        chipInfo::reset();
        chipInfo::m_productType = productType;
        chip = std::make_unique<sim::Chip>(static_cast<int>(productType));
        chip->recordRequests(true);
        if (chip->profile()->needsStub)
            chip->enterStub();
        door = std::make_unique<SimDoor>(*chip);
        cmd.setConnection(door.get());
    }
    // The destructor body runs before the members are destroyed, so the command layer lets go of
    // the door first. The global chip info is then reset so that the next Rig starts clean.
    ~Rig()
    {
        cmd.setConnection(nullptr);
        chipInfo::reset();
    }

    // Counts eFuse frames whose first payload byte is 0, which the write frames in this file
    // carry; read frames start with 1. Each bool comparison adds 0 or 1.
    unsigned int efuseWrites() const
    {
        unsigned int n = 0;
        for (const sim::Frame& f : chip->requests())
            n += f.code == sim::kEfuse && !f.payload.empty() && f.payload[0] == 0;
        return n;
    }
    unsigned int registerFrames() const { return chip->requestCount(sim::kRegister); }
    // Copies n fuse bytes from offset so they can be compared with an expected image.
    Bytes efuse(size_t offset, size_t n) const
    {
        return Bytes(chip->efuse().begin() + offset, chip->efuse().begin() + offset + n);
    }

    std::unique_ptr<sim::Chip> chip;
    std::unique_ptr<SimDoor> door;
    Command cmd;
};

class EfuseTest : public ::testing::Test
{
protected:
    // Every test that writes image files needs the temporary directory, so a failure here stops
    // the test.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { chipInfo::reset(); }

    // Writes the bytes to a file in the temporary directory and returns its path. EXPECT failures
    // do not abort, so the path is returned even when the write fell short.
    QString writeFile(const std::string& name, const Bytes& content)
    {
        QString path = dir.filePath(QString::fromStdString(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size())),
                  static_cast<qint64>(content.size()));
        return path;
    }

    unsigned long virtualMs = 0;
    // Requested sleeps only add to virtualMs instead of waiting, so the polling tests can assert
    // exactly how many milliseconds would have passed.
    ScopedSleeper clock{[this](unsigned int ms) { virtualMs += ms; }};
    QTemporaryDir dir;
    // Captures the log lines that the tests search by text and severity.
    LogCapture log;
};

// --- image download: a scenario per row, run on every family ---

TEST_F(EfuseTest, DownloadScenariosOnEveryFamily)
{
    // One image serves every scenario. Derived variants come from it: a flipped CRC bit, one byte
    // short, one byte long, and all-zero expectations for untouched areas.
    const Bytes key = keyImage();
    Bytes badCrc = key;
    // Flipping the low bit of the stored CRC's first byte breaks only the CRC word, so the
    // mismatch comes from the check and not from the size.
    badCrc[0] ^= 0x01;
    const Bytes zeros172(172, 0);
    const Bytes zeros4(4, 0);

    // hwResult and zentaResult hold the expected return code for families with and without a CRC
    // engine. The expected bytes are checked at the type's main and backup offsets.
    struct Scenario {
        const char* name;
        const char* file;
        Bytes content;
        EfuseType::type type;
        int area;
        std::function<void(Rig&)> before;  // chip state before the download
        int hwResult;                      // families with a CRC engine
        int zentaResult;
        unsigned int writes;               // 0x29 write frames of the download
        Bytes main;                        // expected at the main offset afterwards
        Bytes backup;                      // expected at the backup offset afterwards
        const char* error;                 // an ERROR line of the failure (HW families)
    };
    // Scenarios with no prior chip state use this no-op.
    auto none = [](Rig&) {};
    // Writes the whole image at the main offset, as if an earlier download had succeeded.
    auto keyInMain = [&key](Rig& r) { std::copy(key.begin(), key.end(), r.chip->efuse().begin() + 340); };
    // A bit blown in the main key area that the image does not have.
    const unsigned char missing = static_cast<unsigned char>(~key[5]);
    // missing has every bit that key[5] lacks. ANDing it with its 8-bit two's complement keeps
    // only its lowest set bit. For key[5] = 0xF3: missing = 0x0C, 0x100 - 0x0C = 0xF4, and 0x0C &
    // 0xF4 = 0x04.
    const unsigned char stray = static_cast<unsigned char>(missing & (0x100 - missing));
    // Byte 345 is byte 5 of the image at main offset 340. The chip therefore holds one bit the
    // image does not have, and the first word at 340 stays zero.
    auto strayBit = [stray](Rig& r) { r.chip->efuse()[345] = stray; };
    Bytes keyWithStray = key;
    // The expected main area after writing over the stray bit: the image with that bit added.
    keyWithStray[5] |= stray;

    // In this table, name and suffix errors return -1 and data or verification errors return -99.
    // Area 3 is not an EfuseArea enumerator; these rows expect it to write nothing and only
    // verify. Zenta has no CRC engine, so rows that fail only on hardware verification expect 0
    // there.
    const Scenario scenarios[] = {
        {"fresh key image to both", "Encrypt_key_info.bin", key, EfuseType::smt, EfuseArea::both, none,
         0, 0, 2, key, key, nullptr},
        {"key image again to main", "Encrypt_key_info.bin", key, EfuseType::smt, EfuseArea::main, keyInMain,
         -99, -99, 0, key, zeros172, "Check Efuse Main Area Writable Failed!"},
        {"wrong CRC word", "Encrypt_key_info.bin", badCrc, EfuseType::smt, EfuseArea::both, none,
         -99, -99, 0, zeros172, zeros172, "CheckEfuseDataValidity Failed!"},
        {"171 bytes", "Encrypt_key_info.bin", Bytes(key.begin(), key.end() - 1), EfuseType::smt, EfuseArea::both,
         none, -99, -99, 0, zeros172, zeros172, "input efuse data size invalid!"},
        {"173 bytes", "Encrypt_key_info.bin", [&key] { Bytes b = key; b.push_back(0); return b; }(),
         EfuseType::smt, EfuseArea::both, none, -99, -99, 0, zeros172, zeros172, "input efuse data size invalid!"},
        {"upper-case suffix", "Encrypt_key_info.BIN", key, EfuseType::smt, EfuseArea::both, none,
         -1, -1, 0, zeros172, zeros172, "the suffix of download efuse is wrong,it should be .bin"},
        {"no suffix", "Encrypt_key_info", key, EfuseType::smt, EfuseArea::both, none,
         -1, -1, 0, zeros172, zeros172, "the suffix of download efuse is wrong,it should be .bin"},
        {"key image to backup on a fresh chip: the main CRC is checked", "Encrypt_key_info.bin", key,
         EfuseType::smt, EfuseArea::backup, none, -99, 0, 1, zeros172, key, "CheckWrittenCRCwithHW Failed!"},
        {"key image to backup beside a written main area", "Encrypt_key_info.bin", key, EfuseType::smt,
         EfuseArea::backup, keyInMain, 0, 0, 1, key, key, nullptr},
        {"hardware CRC differs from the image", "Encrypt_key_info.bin", key, EfuseType::smt, EfuseArea::main,
         strayBit, -99, 0, 1, keyWithStray, zeros172, "CheckWrittenCRCwithHW Failed!"},
        {"area 3 writes nothing but verifies: fresh chip", "Encrypt_key_info.bin", key, EfuseType::smt, 3, none,
         -99, 0, 0, zeros172, zeros172, "CheckWrittenCRCwithHW Failed!"},
        {"area 3 writes nothing but verifies: written chip", "Encrypt_key_info.bin", key, EfuseType::smt, 3,
         keyInMain, 0, 0, 0, key, zeros172, nullptr},
        {"config writes nothing", "efuse_config.bin", key, EfuseType::config, EfuseArea::both, none,
         -99, -99, 0, zeros172, zeros172, "input efuse data size invalid!"},
        {"mode word to both", "Mode_control.bin", MODE_WORD, EfuseType::testmode, EfuseArea::both, none,
         0, 0, 2, MODE_WORD, MODE_WORD, nullptr},
        {"mode word to backup: main still zero", "Mode_control.bin", MODE_WORD, EfuseType::testmode,
         EfuseArea::backup, none, -99, -99, 1, zeros4, MODE_WORD, "Compare Failed!"},
        {"mode word again to main", "Mode_control.bin", MODE_WORD, EfuseType::testmode, EfuseArea::main,
         [](Rig& r) { r.chip->efuse()[336] = 0x01; }, -99, -99, 0, Bytes{0x01, 0, 0, 0}, zeros4,
         "Check Efuse Main Area Writable Failed!"},
        {"mode word of 5 bytes", "Mode_control.bin", Bytes{1, 0, 0, 0, 0}, EfuseType::testmode, EfuseArea::main,
         none, -99, -99, 0, zeros4, zeros4, "input efuse data size invalid!"},
    };

    // Every scenario runs on a fresh Rig for every family, so fuse contents and request logs never
    // carry over between rows.
    for (const Family& fam : FAMILIES) {
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(std::string(fam.name) + ": " + s.name);
            Rig rig(fam.productType);
            s.before(rig);
            const QString path = writeFile(s.file, s.content);
            // Cleared after the file is written, so that only the download's own messages are
            // searched.
            log.lines.clear();
            // area is an int so that the verify-only value 3 fits in the table; it is cast here.
            const int result = rig.cmd.downloadEfuse(path, s.type, static_cast<EfuseArea::type>(s.area));
            const int expected = fam.hardwareCrc ? s.hwResult : s.zentaResult;
            EXPECT_EQ(result, expected) << log.all();
            EXPECT_EQ(rig.efuseWrites(), s.writes);
            // testmode images sit 4 bytes lower than key images, at 336 and 96 instead of 340 and
            // 100.
            const size_t mainOffset = s.type == EfuseType::testmode ? 336 : 340;
            const size_t backupOffset = s.type == EfuseType::testmode ? 96 : 100;
            EXPECT_EQ(rig.efuse(mainOffset, s.main.size()), s.main);
            EXPECT_EQ(rig.efuse(backupOffset, s.backup.size()), s.backup);
            // Error text is checked only when a failure is expected and the row names one; Zenta
            // rows that pass carry the HW error text unused.
            if (expected != 0 && s.error != nullptr) {
                EXPECT_TRUE(log.hasErrorStarting(s.error)) << log.all();
            }
            if (!fam.hardwareCrc) {
                // A family without an engine must never touch registers, not even to open a read
                // clock.
                EXPECT_EQ(rig.registerFrames(), 0u) << "no read clock, no CRC engine";
            }
        }
    }
}

TEST_F(EfuseTest, DownloadMessagesInOrder)
{
    const Bytes key = keyImage();
    Rig rig(CHIP_TARVEX);
    // Wrong size: the type is named before the size is refused.
    QString shortPath = writeFile("short.bin", Bytes(key.begin(), key.end() - 1));
    // A 171-byte image is refused before anything is sent. The test then checks that the type line
    // precedes the refusal and is logged at ERROR severity.
    EXPECT_EQ(rig.cmd.downloadEfuse(shortPath, EfuseType::smt, EfuseArea::main), -99);
    ASSERT_GE(log.lines.size(), 3u);
    const size_t n = log.lines.size();
    EXPECT_EQ(log.lines[n - 2].text, "download type is smt");
    EXPECT_EQ(log.lines[n - 2].severity, google::GLOG_ERROR);
    EXPECT_EQ(log.lines[n - 1].text, "input efuse data size invalid!");
    EXPECT_EQ(rig.chip->requests().size(), 0u) << "nothing reaches the chip";

    // Wrong CRC: both values in decimal, nothing between the first and "calculate".
    Bytes bad = key;
    // Flipping all bits of byte 0 changes only the stored CRC, so computed below, taken over the
    // untouched key bytes, is also the CRC of bad's key material.
    bad[0] ^= 0xFF;
    // The stored CRC is read little-endian, matching how keyImage writes it.
    const unsigned int stored = bad[0] | (bad[1] << 8) | (bad[2] << 16) | (static_cast<unsigned int>(bad[3]) << 24);
    const unsigned int computed = keyImageCrc(key.data() + 4, 168);
    log.lines.clear();
    EXPECT_EQ(rig.cmd.downloadEfuse(writeFile("bad.bin", bad), EfuseType::smt, EfuseArea::backup), -99);
    // The two numbers are decimal and are joined with no separator before "calculate".
    EXPECT_TRUE(log.hasError("CRC32 not match! data crc: " + std::to_string(stored) + "calculate crc: " +
                             std::to_string(computed)))
        << log.all();

    // Success: the write offsets are named, and a failed verification names both CRCs.
    log.lines.clear();
    // Byte 400 is image byte 60. ORing in the complement of key[60] adds bits the image lacks, so
    // the hardware CRC differs. The writable check in ZentaKeyImageLogsItsCrcWithoutVerifying
    // reads only the word at 340, which stays free here.
    rig.chip->efuse()[400] |= static_cast<unsigned char>(~key[60]);
    EXPECT_EQ(rig.cmd.downloadEfuse(writeFile("key.bin", key), EfuseType::smt, EfuseArea::both), -99);
    EXPECT_TRUE(log.has("write main offset 340", google::GLOG_INFO));
    EXPECT_TRUE(log.has("write back offset 100", google::GLOG_INFO));
    // The engine's CRC covers the 168 fused key bytes after the main CRC word, starting at 344.
    Bytes fused = rig.efuse(344, 168);
    const unsigned int hw = keyImageCrc(fused.data(), fused.size());
    EXPECT_TRUE(log.hasError("CheckWrittenCRCwithHW Failed! SWcrc32: " + std::to_string(computed) +
                             " HWcrc32: " + std::to_string(hw)))
        << log.all();

    // Missing file.
    log.lines.clear();
    // A file that does not exist returns -1, the same code as a bad suffix.
    EXPECT_EQ(rig.cmd.downloadEfuse(dir.filePath("absent.bin"), EfuseType::smt, EfuseArea::main), -1);
    EXPECT_TRUE(log.hasError("download efuse not exsit"));
}

TEST_F(EfuseTest, ZentaKeyImageLogsItsCrcWithoutVerifying)
{
    const Bytes key = keyImage(0x11);
    Rig rig(CHIP_ZENTA);
    EXPECT_EQ(rig.cmd.downloadEfuse(writeFile("k.bin", key), EfuseType::smt, EfuseArea::main), 0);
    // Without an engine, the software CRC is still logged at INFO level.
    EXPECT_TRUE(log.has("SWcrc32: " + std::to_string(keyImageCrc(key.data() + 4, 168)), google::GLOG_INFO));
    // One eFuse read (is the main area free?) and one write; nothing else.
    ASSERT_EQ(rig.chip->requests().size(), 2u);
    // The read payload: 01, then offset 0x0154 (340) and length 4, both as 16-bit little-endian
    // values.
    EXPECT_EQ(rig.chip->requests()[0].payload, (Bytes{0x01, 0x54, 0x01, 0x04, 0x00}));
    // 177 bytes is one leading byte, two offset bytes, two length bytes and the 172-byte image.
    EXPECT_EQ(rig.chip->requests()[1].payload.size(), 177u);
}

// The operator follows the product type of the last setConnection: a Tarvex
// operator on a TarvexII chip opens the wrong clock and its engine finds nothing.
TEST_F(EfuseTest, OperatorFollowsTheProductTypeAtSetConnection)
{
    // Area 3 writes nothing, so this whole test can compare verification outcomes without changing
    // the fuses.
    const Bytes key = keyImage();
    const QString path = writeFile("k.bin", key);
    const auto verifyOnly = static_cast<EfuseArea::type>(3);
    Rig rig(CHIP_TARVEX2);
    std::copy(key.begin(), key.end(), rig.chip->efuse().begin() + 340);
    chipInfo::m_productType = CHIP_TARVEX;
    // Changing the global product type alone does not replace the operator made at the last
    // setConnection.
    EXPECT_EQ(rig.cmd.downloadEfuse(path, EfuseType::smt, verifyOnly), 0) << "still the TarvexII operator";
    rig.cmd.setConnection(rig.door.get());
    // After reconnecting, the Tarvex operator's clock sequence on the TarvexII chip leaves the
    // engine without a match, so verification fails.
    EXPECT_EQ(rig.cmd.downloadEfuse(path, EfuseType::smt, verifyOnly), -99) << "now the Tarvex operator";
    chipInfo::m_productType = CHIP_TARVEX2;
    rig.cmd.setConnection(rig.door.get());
    EXPECT_EQ(rig.cmd.downloadEfuse(path, EfuseType::smt, verifyOnly), 0);
    // None of the three verify-only downloads wrote any fuse.
    EXPECT_EQ(rig.efuseWrites(), 0u);
}

TEST_F(EfuseTest, DownloadWithoutLinkOrWithBrokenLink)
{
    const Bytes key = keyImage();
    const QString path = writeFile("k.bin", key);
    cCmdOperateTarvex oper;
    // An operator used without a link returns -1 before any file or data check is reported.
    EXPECT_EQ(oper.downloadEfuse(nullptr, path, EfuseType::smt, EfuseArea::both), -1);

    // The backup write fails: the main area stays written, the result is -99.
    Rig rig(CHIP_TARVEX);
    // eFuse frame 1 is the free-area read, 2 is the main write and 3 is the backup write, so only
    // the backup write gets the wrong status.
    rig.chip->addFault({sim::kEfuse, 3, sim::FaultKind::WrongStatus, 0});
    EXPECT_EQ(rig.cmd.downloadEfuse(path, EfuseType::smt, EfuseArea::both), -99);
    EXPECT_TRUE(log.hasError("Download Efuse Backup Data Failed!"));
    // The main write before the failure is not undone: the full image stays at 340.
    EXPECT_EQ(rig.efuse(340, 172), key);

    // The main write fails: nothing more is sent.
    Rig rig2(CHIP_TARVEX);
    // The main write fails, so the download stops after the read and that write, and the backup is
    // never attempted.
    rig2.chip->addFault({sim::kEfuse, 2, sim::FaultKind::WrongStatus, 0});
    EXPECT_EQ(rig2.cmd.downloadEfuse(path, EfuseType::smt, EfuseArea::both), -99);
    EXPECT_TRUE(log.hasError("Download Efuse Data Failed!"));
    EXPECT_EQ(rig2.chip->requests().size(), 2u);

    // The free-area read fails: nothing is written.
    Rig rig3(CHIP_TARVEX);
    // With no reply to the free-area read, the download reports the read failure and sends no
    // write.
    rig3.chip->addFault({sim::kEfuse, 1, sim::FaultKind::NoReply, 0});
    EXPECT_EQ(rig3.cmd.downloadEfuse(path, EfuseType::smt, EfuseArea::main), -99);
    EXPECT_TRUE(log.hasError("Read Efuse Failed!"));
    EXPECT_EQ(rig3.efuseWrites(), 0u);
}

// --- read clock and CRC engine ---

struct RegAccess {
    // One register access as the tests expect it. For reads, value is the value read, not a
    // request field.
    bool write;
    unsigned int address;
    unsigned int value;
    bool operator==(const RegAccess& o) const
    {
        return write == o.write && address == o.address && value == o.value;
    }
};

// Lets gtest print mismatching sequences as W or R, then the address and value in hex.
std::ostream& operator<<(std::ostream& os, const RegAccess& a)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%s %08X %08X", a.write ? "W" : "R", a.address, a.value);
    return os << text;
}

// The register commands that reached the chip, with the value read for reads.
std::vector<RegAccess> registerAccesses(sim::Chip& chip, const std::vector<unsigned int>& readValues)
{
    // Read requests carry no value, so the caller lists the values the chip should return in
    // order; reads beyond that list show 0. Payload byte 0 is 1 for reads. The address is at bytes
    // 1 to 4, and a write's value at bytes 5 to 8.
    std::vector<RegAccess> out;
    size_t r = 0;
    for (const sim::Frame& f : chip.requests()) {
        if (f.code != sim::kRegister)
            continue;
        const unsigned int address = getLe32(&f.payload[1]);
        if (f.payload[0] == 1)
            out.push_back({false, address, r < readValues.size() ? readValues[r++] : 0});
        else
            out.push_back({true, address, getLe32(&f.payload[5])});
    }
    return out;
}

TEST_F(EfuseTest, ReadClockOpenAndRestoreSequences)
{
    // start presets the registers, open is the exact access list expected from openEfuseReadClock,
    // and close is the list expected from closeEfuseReadClock.
    struct Case {
        unsigned int productType;
        std::vector<std::pair<unsigned int, unsigned int>> start;  // register values before
        std::vector<RegAccess> open;
        std::vector<RegAccess> close;
    };
    const bool R = false, W = true;
    // Each gate register starts with a different value (0x100, 0x111, 0x122, ...), so a restore to
    // the wrong address would show. Opening reads it and writes 0, and closing writes the saved
    // value back. The divider is read, written as 0xA4C0, and restored to 0xA401.
    auto zeroed = [&](const std::vector<unsigned int>& gates, unsigned int divider) {
        Case c{};
        unsigned int v = 0x100;
        for (unsigned int a : gates) {
            c.start.push_back({a, v});
            c.open.push_back({R, a, v});
            c.open.push_back({W, a, 0});
            c.close.push_back({W, a, v});
            v += 0x11;
        }
        c.start.push_back({divider, 0xA401});
        c.open.push_back({R, divider, 0xA401});
        c.open.push_back({W, divider, 0xA4C0});
        c.close.push_back({W, divider, 0xA401});
        return c;
    };
    const std::vector<unsigned int> kovuGates = {0x4000EE80, 0x4000EE84, 0x4000EE88, 0x4000EE8C, 0x4000EE90,
                                                 0x4000EE94, 0x4000EE98, 0x4000EE9C, 0x4000EEC0};
    const std::vector<unsigned int> tarvex2Gates = {0x4000EEA0, 0x4000EEA4, 0x4000EEA8, 0x4000EEAC,
                                                    0x4000EEB0, 0x4000EEB4, 0x4000EEB8, 0x4000EEBC};
    // The Tarvex sequence is read-modify-write on four registers. 0xA000E2AC is changed twice,
    // first to 0x00000055 and then to 0x01000055, which is why it is read twice.
    Case tarvex{CHIP_TARVEX,
                {{0xA000E2A4, 0x13}, {0xA000E2AC, 0x02000055}, {0xA000E2A0, 0x80}, {0xA000C514, 0x11}},
                {{R, 0xA000E2A4, 0x13}, {W, 0xA000E2A4, 0x12},
                 {R, 0xA000E2AC, 0x02000055}, {W, 0xA000E2AC, 0x00000055},
                 {R, 0xA000E2A0, 0x80}, {W, 0xA000E2A0, 0x81},
                 {R, 0xA000E2AC, 0x00000055}, {W, 0xA000E2AC, 0x01000055},
                 {R, 0xA000C514, 0x11}, {W, 0xA000C514, 0x411}},
                // 0xA000E2AC goes back to what the first of its two reads gave.
                {{W, 0xA000E2A0, 0x80}, {W, 0xA000E2A4, 0x13}, {W, 0xA000E2AC, 0x02000055}, {W, 0xA000C514, 0x11}}};
    Case kovu = zeroed(kovuGates, 0xA000A80C);
    kovu.productType = CHIP_KOVU;
    Case tarvex2 = zeroed(tarvex2Gates, 0x4000A80C);
    tarvex2.productType = CHIP_TARVEX2;
    // TarvexIIbt is expected to use the same registers and values as TarvexII.
    Case tarvex2bt = tarvex2;
    tarvex2bt.productType = CHIP_TARVEX2BT;

    // Each case presets the registers, then clears the request log so that only the operator's own
    // accesses are compared.
    for (const Case& c : {tarvex, kovu, tarvex2, tarvex2bt}) {
        SCOPED_TRACE(c.productType);
        Rig rig(c.productType);
        for (const auto& reg : c.start)
            ASSERT_TRUE(rig.chip->writeWord(reg.first, reg.second));
        rig.chip->clearRequests();
        // The factory returns the family's operator; the read clock exists only on the clocked
        // subclass.
        std::unique_ptr<cCmdOperateBase> base(createEfuseOperator(c.productType));
        auto* oper = dynamic_cast<cCmdOperateClocked*>(base.get());
        ASSERT_NE(oper, nullptr);

        std::vector<unsigned int> reads;
        for (const RegAccess& a : c.open)
            if (!a.write)
                reads.push_back(a.value);
        EXPECT_FALSE(rig.chip->efuseClockOpen());
        // Opening must produce exactly the expected reads and writes, and the simulated chip must
        // then report its clock condition as met.
        EXPECT_EQ(oper->openEfuseReadClock(rig.door.get()), 0);
        EXPECT_EQ(registerAccesses(*rig.chip, reads), c.open);
        EXPECT_TRUE(rig.chip->efuseClockOpen()) << "the chip's own clock condition";

        rig.chip->clearRequests();
        // Closing sends writes only and no reads, so it restores the values that the same operator
        // saved while opening. Open has to come first.
        EXPECT_EQ(oper->closeEfuseReadClock(rig.door.get()), 0);
        EXPECT_EQ(registerAccesses(*rig.chip, {}), c.close);
        EXPECT_FALSE(rig.chip->efuseClockOpen());
        // After closing, every preset register holds its starting value again.
        for (const auto& reg : c.start) {
            unsigned int v = 0;
            ASSERT_TRUE(rig.chip->readWord(reg.first, v));
            EXPECT_EQ(v, reg.second);
        }
        // Both clock calls return -1 without a link.
        EXPECT_EQ(oper->openEfuseReadClock(nullptr), -1);
        EXPECT_EQ(oper->closeEfuseReadClock(nullptr), -1);
    }
}

TEST_F(EfuseTest, ReadClockStopsAtTheFirstFailedAccess)
{
    Rig rig(CHIP_TARVEX2);
    cCmdOperateTarvexII oper;
    // Third register access (the second register's read) refused.
    rig.chip->addFault({sim::kRegister, 3, sim::FaultKind::WrongStatus, 0});
    // The third register access is refused, so opening stops there with -1 and sends no fourth
    // frame.
    EXPECT_EQ(oper.openEfuseReadClock(rig.door.get()), -1);
    EXPECT_EQ(rig.registerFrames(), 3u);
    rig.chip->clearFaults();
    rig.chip->clearRequests();
    // Closing likewise stops at its second access, which gets no reply.
    rig.chip->addFault({sim::kRegister, 2, sim::FaultKind::NoReply, 0});
    EXPECT_EQ(oper.closeEfuseReadClock(rig.door.get()), -1);
    EXPECT_EQ(rig.registerFrames(), 2u);
}

TEST_F(EfuseTest, HardwareCrcEqualsTheImageCrcOnEveryFamilyWithAnEngine)
{
    for (const Family& fam : FAMILIES) {
        if (!fam.hardwareCrc)
            continue;
        SCOPED_TRACE(fam.name);
        Rig rig(fam.productType);
        // The seed depends on the product type, so each family checks a different image.
        const Bytes key = keyImage(static_cast<unsigned char>(fam.productType * 17));
        std::copy(key.begin(), key.end(), rig.chip->efuse().begin() + 340);
        std::unique_ptr<cCmdOperateBase> base(createEfuseOperator(fam.productType));
        auto* oper = dynamic_cast<cCmdOperateClocked*>(base.get());
        ASSERT_NE(oper, nullptr);
        unsigned int crc = 0;
        // One call opens the clock, runs the engine once, reads the CRC and closes the clock. An
        // engine that is ready at the first poll costs no sleep.
        EXPECT_TRUE(oper->checkWrittenCRCwithHW(rig.door.get(), crc));
        EXPECT_EQ(crc, keyImageCrc(key.data() + 4, 168));
        EXPECT_EQ(rig.chip->crcEngineRuns(), 1u);
        EXPECT_FALSE(rig.chip->efuseClockOpen()) << "clock closed again";
        EXPECT_EQ(virtualMs, 0u) << "done at the first poll: no sleep";
    }
    // Zenta's operator is not a clocked operator, so the cast yields null.
    EXPECT_EQ(dynamic_cast<cCmdOperateClocked*>(std::unique_ptr<cCmdOperateBase>(createEfuseOperator(CHIP_ZENTA)).get()),
              nullptr);
}

TEST_F(EfuseTest, HardwareCrcPolling)
{
    const Bytes key = keyImage();
    struct Case {
        unsigned int busyReads;
        bool ok;
        unsigned int statusReads;
        unsigned long sleptMs;
    };
    // busyReads is how many status polls see the engine busy. Each busy poll costs 1 ms, and
    // polling stops after 2000 status reads. With 1999 busy reads, the 2000th read still finds the
    // engine done. With an engine that never finishes, all 2000 reads are busy and 2000 ms pass.
    const Case cases[] = {
        {0, true, 1, 0},
        {3, true, 4, 3},
        {1999, true, 2000, 1999},
        {sim::Chip::kNever, false, 2000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busyReads);
        Rig rig(CHIP_TARVEX);
        std::copy(key.begin(), key.end(), rig.chip->efuse().begin() + 340);
        rig.chip->setCrcEngineDelay(c.busyReads);
        virtualMs = 0;
        log.lines.clear();
        cCmdOperateTarvex oper;
        // A sentinel showing that a time-out leaves the caller's CRC untouched.
        unsigned int crc = 0x12345678;
        EXPECT_EQ(oper.checkWrittenCRCwithHW(rig.door.get(), crc), c.ok);
        // Counts only reads of the engine's status register, which is the register this test
        // polls.
        unsigned int statusReads = 0;
        for (const sim::Frame& f : rig.chip->requests())
            statusReads += f.code == sim::kRegister && f.payload[0] == 1 && getLe32(&f.payload[1]) == 0xA0016410;
        EXPECT_EQ(statusReads, c.statusReads);
        EXPECT_EQ(virtualMs, c.sleptMs);
        if (c.ok) {
            EXPECT_EQ(crc, keyImageCrc(key.data() + 4, 168));
        } else {
            EXPECT_EQ(crc, 0x12345678u);
            EXPECT_TRUE(log.hasError("read efuse hardware crc time out"));
        }
        // Even after a time-out the clock registers are back as they were.
        EXPECT_FALSE(rig.chip->efuseClockOpen());
        // On a fresh chip, 0xA000E2AC must read 0x02000000 again after the check, even after a
        // time-out.
        unsigned int v = 0;
        rig.chip->readWord(0xA000E2AC, v);
        EXPECT_EQ(v, 0x02000000u);
    }

    // Inside a download a hung engine is a failed verification.
    Rig rig(CHIP_KOVU);
    // Inside a download, the hung engine shows as a failed verification with a hardware CRC of 0.
    rig.chip->setCrcEngineDelay(sim::Chip::kNever);
    EXPECT_EQ(rig.cmd.downloadEfuse(writeFile("k.bin", key), EfuseType::smt, EfuseArea::main), -99);
    EXPECT_TRUE(log.hasError("CheckWrittenCRCwithHW Failed! SWcrc32: " +
                             std::to_string(keyImageCrc(key.data() + 4, 168)) + " HWcrc32: 0"));
    EXPECT_FALSE(rig.chip->efuseClockOpen());
}

// An image whose CRC is 0 must not pass on a hung engine that leaves its holder at 0.
TEST_F(EfuseTest, HungEngineNeverVerifiesAZeroCrcImage)
{
    // The stored CRC word is zeroed, so validity passes only if the key material's CRC is also 0.
    Bytes image = keyImage();
    std::fill(image.begin(), image.begin() + 4, 0);
    // Feeding the register's value as the last four input bytes drives it to 0;
    // input is fed as 16-bit little-endian units, high byte first.
    const unsigned int c = keyImageCrc(image.data() + 4, 164);
    // With no final XOR, appending the register value after 164 bytes, high byte first, drives the
    // CRC to 0. Because units are swapped, bytes 169 and 168 carry the top half and 171 and 170
    // the bottom half.
    image[169] = static_cast<unsigned char>(c >> 24);
    image[168] = static_cast<unsigned char>(c >> 16);
    image[171] = static_cast<unsigned char>(c >> 8);
    image[170] = static_cast<unsigned char>(c);
    ASSERT_EQ(keyImageCrc(image.data() + 4, 168), 0u);

    Rig rig(CHIP_KOVU);
    rig.chip->setCrcEngineDelay(sim::Chip::kNever);
    // The hung engine's HW CRC of 0 equals this image's CRC of 0, yet the download must still
    // fail.
    EXPECT_EQ(rig.cmd.downloadEfuse(writeFile("zero.bin", image), EfuseType::smt, EfuseArea::main), -99);
}

TEST_F(EfuseTest, HardwareCrcWhenTheClockCannotBeOpened)
{
    Rig rig(CHIP_TARVEX);
    // The first register access gets no reply, so the clock never opens. The engine is not run and
    // the CRC stays 7.
    rig.chip->addFault({sim::kRegister, 1, sim::FaultKind::NoReply, 0});
    cCmdOperateTarvex oper;
    unsigned int crc = 7;
    EXPECT_FALSE(oper.checkWrittenCRCwithHW(rig.door.get(), crc));
    EXPECT_TRUE(log.hasError("Open Efuse Read Clock Failed!"));
    EXPECT_EQ(rig.chip->crcEngineRuns(), 0u);
    EXPECT_EQ(crc, 7u);
    // Without a link, the check reports failure.
    EXPECT_FALSE(oper.checkWrittenCRCwithHW(nullptr, crc));
}

// --- the eFuse command itself ---

class EfuseWire : public ::testing::Test
{
protected:
    // Filling with 0xEE makes every byte the operator did not write visible.
    void SetUp() override { std::fill(std::begin(buffer), std::end(buffer), 0xEE); }
    RecordingTransport link;
    cCmdOperateTarvex oper;
    unsigned char buffer[1100];
    LogCapture log;
};

TEST_F(EfuseWire, ReadRequestAndReply)
{
    // After its two leading bytes, the reply echoes offset 340 (54 01) and length 8 (08 00),
    // followed by the data.
    Bytes data = {0x01, 0x00, 0x54, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    link.answer(replyFrame(0x29, data));
    EXPECT_EQ(oper.readEfuse(&link, 340, 8, buffer), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    // The frame is 5A 56, code 29 and 00, a 16-bit payload length of 5, the payload 01 54 01 08
    // 00, and two trailing bytes.
    EXPECT_EQ(hexText(link.sent[0]), "5A 56 29 00 05 00 01 54 01 08 00 8C 00");
    // Exactly 8 bytes are copied; the ninth keeps its fill.
    EXPECT_EQ(Bytes(buffer, buffer + 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));

    // The largest read whose reply fits the link's buffer.
    Bytes big = {0x01, 0x00, 0x00, 0x00, 0x00, 0x04};
    // Length 0x0400 = 1024 echoed at offset 0. With 6 leading bytes, this is the largest reply the
    // test expects to be accepted.
    big.resize(6 + 1024, 0x3C);
    link.answer(replyFrame(0x29, big));
    EXPECT_EQ(oper.readEfuse(&link, 0, 1024, buffer), 0);
    EXPECT_EQ(buffer[1023], 0x3C);
    // buffer[1024] keeps its fill, so nothing is copied past the requested length.
    EXPECT_EQ(buffer[1024], 0xEE);
}

TEST_F(EfuseWire, ReadRefusals)
{
    struct Case {
        const char* name;
        unsigned long offset;
        unsigned long length;
        bool nullData;
        int result;
    };
    // Every refused case returns -2 before sending. Offsets and lengths above 16 bits are refused
    // rather than truncated, and 1028 is refused because its reply would exceed the link buffer.
    const Case cases[] = {
        {"length not a multiple of 4", 0, 6, false, -2},
        {"null buffer", 0, 4, true, -2},
        {"offset beyond 16 bits is not cut", 0x10000, 4, false, -2},
        {"offset far beyond 16 bits", 0x100000154ul, 4, false, -2},
        {"reply larger than the link's buffer", 0, 1028, false, -2},
        {"length beyond 16 bits", 0, 0x10004, false, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oper.readEfuse(&link, c.offset, c.length, c.nullData ? nullptr : buffer), c.result);
    }
    // None of the refused reads sent a frame or touched the buffer.
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(buffer[0], 0xEE);
    // A null link returns -1, unlike the -2 of bad arguments.
    EXPECT_EQ(oper.readEfuse(nullptr, 0, 4, buffer), -1);
}

TEST_F(EfuseWire, ReadReplyMustEchoTheRequest)
{
    struct Case {
        const char* name;
        Bytes reply;
    };
    // The reply's offset or length echo differs from the request, so the read is rejected and the
    // caller's buffer keeps its fill.
    const Case cases[] = {
        {"length echo differs", {0x01, 0x00, 0x54, 0x01, 0x08, 0x00, 1, 2, 3, 4}},
        {"offset echo differs", {0x01, 0x00, 0x50, 0x01, 0x04, 0x00, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.answer(replyFrame(0x29, c.reply));
        EXPECT_EQ(oper.readEfuse(&link, 340, 4, buffer), -1);
        EXPECT_EQ(buffer[0], 0xEE) << "caller's buffer untouched";
    }
    // A failed exchange.
    EXPECT_EQ(oper.readEfuse(&link, 340, 4, buffer), -1);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(EfuseWire, WriteRequestAndRefusals)
{
    unsigned char word[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The write's reply echoes offset 0x0150 (336) and length 4.
    link.answerOk({0x00, 0x50, 0x01, 0x04, 0x00});
    EXPECT_EQ(oper.writeEfuse(&link, 336, 4, word), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    // The write payload starts with 00, then offset 50 01 and length 04 00, then the four data
    // bytes.
    EXPECT_EQ(hexText(link.sent[0]), "5A 56 29 00 09 00 00 50 01 04 00 DE AD BE EF BF 03");
    link.answerOk({0x00, 0xFC, 0x01, 0x04, 0x00});
    // 508 + 4 = 512 ends exactly at the last fuse byte and is accepted.
    EXPECT_EQ(oper.writeEfuse(&link, 508, 4, word), 0) << "the last word of the eFuse";
    EXPECT_EQ(oper.writeEfuse(&link, 0, 4, word), -1) << "no reply";

    struct Case {
        const char* name;
        unsigned long offset;
        unsigned long length;
        bool nullData;
    };
    // With a 64-bit unsigned long, 8 + 0xFFFFFFFFFFFFFFFC wraps to 4, which looks in range; it
    // must still be refused. 510 + 4 = 514 runs past 512.
    const Case cases[] = {
        {"null data", 96, 4, true},
        {"offset beyond 16 bits is not cut", 0x10000 + 96, 4, false},
        {"runs past the eFuse end", 510, 4, false},
        {"starts past the eFuse end", 512, 4, false},
        {"length beyond 16 bits", 0, 0x10000, false},
        {"wrapping sum", 8, 0xFFFFFFFFFFFFFFFCul, false},
    };
    link.sent.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oper.writeEfuse(&link, c.offset, c.length, c.nullData ? nullptr : word), -2);
    }
    // Refused writes send nothing, and a null link returns -1.
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(oper.writeEfuse(nullptr, 96, 4, word), -1);
}

TEST(EfuseChecks, DataValidity)
{
    cCmdOperateKovu oper;
    Bytes key = keyImage();
    efuseNameType smt{EfuseType::smt};
    efuseNameType mode{EfuseType::testmode};
    efuseNameType config{EfuseType::config};
    unsigned int crc = 0;
    // For smt, the stored little-endian word must equal the CRC of bytes 4 to 171, and that CRC is
    // returned.
    EXPECT_TRUE(oper.checkEfuseDataValidity(key.data(), 172, smt, crc));
    EXPECT_EQ(crc, keyImageCrc(key.data() + 4, 168));

    crc = 5;
    Bytes bad = key;
    bad[100] ^= 0x40;
    // A changed key byte fails the check, and the CRC output is left as it was.
    EXPECT_FALSE(oper.checkEfuseDataValidity(bad.data(), 172, smt, crc));
    EXPECT_EQ(crc, 5u);

    for (const efuseNameType* name : {&mode, &config}) {
        crc = 5;
        // testmode and config images pass without a CRC check, even with bad data, and report
        // 0xFFFFFFFF.
        EXPECT_TRUE(oper.checkEfuseDataValidity(bad.data(), 4, *name, crc));
        EXPECT_EQ(crc, 0xFFFFFFFFu);
    }
    // Shorter than the CRC word: refused instead of running off the buffer.
    for (unsigned int size : {0u, 1u, 3u}) {
        // Sizes below 4 cannot hold the CRC word, so the check fails and leaves the CRC untouched.
        crc = 5;
        EXPECT_FALSE(oper.checkEfuseDataValidity(key.data(), size, smt, crc));
        EXPECT_EQ(crc, 5u);
    }
    EXPECT_FALSE(oper.checkEfuseDataValidity(nullptr, 172, smt, crc));
}

TEST(EfuseChecks, WritableReadsOnlyForImages)
{
    RecordingTransport link;
    cCmdOperateTarvexII oper;
    // config never reads the chip: it counts as writable with no frame sent. A null link still
    // fails.
    EXPECT_TRUE(oper.checkEfuseWritable(&link, 340, efuseNameType{EfuseType::config}));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(oper.checkEfuseWritable(nullptr, 340, efuseNameType{EfuseType::config}));

    struct Case {
        EfuseType::type type;
        Bytes word;
        bool writable;
    };
    const Case cases[] = {
        {EfuseType::smt, {0, 0, 0, 0}, true},
        {EfuseType::smt, {0, 0, 0, 0x80}, false},
        {EfuseType::testmode, {1, 0, 0, 0}, false},
        {EfuseType::testmode, {0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        // The reply's bytes after the first two echo offset 336 and length 4. Any nonzero bit in
        // the returned word makes the area not writable, for either image type.
        Bytes reply = {0x01, 0x01, 0x50, 0x01, 0x04, 0x00};
        reply.insert(reply.end(), c.word.begin(), c.word.end());
        link.answer(replyFrame(0x29, reply));
        EXPECT_EQ(oper.checkEfuseWritable(&link, 336, efuseNameType{c.type}), c.writable);
    }
}

// --- eFuse bytes never reach the log ---

TEST_F(EfuseTest, EfuseReplyWithCorruptedCodeIsNotDumped)
{
    Rig rig(CHIP_TARVEX);
    const Bytes secret = {0xC3, 0x9D, 0x71, 0xE4};
    std::copy(secret.begin(), secret.end(), rig.chip->efuse().begin() + 340);
    // The eFuse reply comes back with a different code, so the read fails. The log shows only the
    // code and length, and none of the fuse bytes.
    rig.chip->addFault({sim::kEfuse, 1, sim::FaultKind::WrongCode, 0});
    unsigned char data[4] = {0};
    EXPECT_EQ(rig.cmd.readEfuse(340, 4, data), -1);
    EXPECT_TRUE(log.has("Read Result: code:0x2A length:10 (payload not logged)", google::GLOG_INFO)) << log.all();
    EXPECT_FALSE(log.contains("C3:9D")) << log.all();

    // A register exchange afterwards is dumped as before.
    log.lines.clear();
    unsigned int v = 0;
    // A register exchange after the failed read is dumped in full, so the masking does not outlast
    // the eFuse exchange.
    EXPECT_EQ(rig.cmd.getRegisterValue(0x45004, &v), 0);
    EXPECT_TRUE(log.contains("5A:56:2C:00")) << log.all();
}

TEST(FrameLogExchange, MasksEveryFrameOfAnEfuseExchange)
{
    // Outside any exchange, the whole frame is dumped, including the two trailing bytes. The
    // expected byte after 55 is taken from the frame.
    const Bytes otherCode = replyFrame(0x2A, {0x01, 0x44, 0x55});
    EXPECT_EQ(frameLogText(otherCode.data(), static_cast<unsigned int>(otherCode.size())),
              "5A:56:2A:00:03:00:01:44:55:" + hexText({static_cast<unsigned char>(otherCode[9])}) + ":00");
    {
        // During an eFuse exchange, every frame is masked, even one with another code.
        FrameLogExchange exchange(0x29);
        EXPECT_EQ(frameLogText(otherCode.data(), static_cast<unsigned int>(otherCode.size())),
                  "code:0x2A length:3 (payload not logged)");
        {
            // A nested exchange with a non-eFuse code dumps frames again until it ends.
            FrameLogExchange inner(0x2C);
            EXPECT_EQ(frameLogText(otherCode.data(), static_cast<unsigned int>(otherCode.size())).substr(0, 5),
                      "5A:56");
        }
        // When the inner exchange ends, the outer masking is back.
        EXPECT_EQ(frameLogText(otherCode.data(), static_cast<unsigned int>(otherCode.size())).substr(0, 5),
                  "code:");
    }
    // When the outer exchange ends, full dumps resume.
    EXPECT_EQ(frameLogText(otherCode.data(), static_cast<unsigned int>(otherCode.size())).substr(0, 5), "5A:56");
}

}  // namespace
