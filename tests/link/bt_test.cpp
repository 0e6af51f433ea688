// BT-core flash download: CRC, power-pin conversion, padding, block order and
// progress on the wire; a whole download checked by the simulated chip's CRC.
#include "simchip_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Frames run two magic bytes, a little-endian 16-bit command code, a 16-bit payload length, the
// payload and a 16-bit checksum, so the code sits in bytes 2 and 3.
unsigned int codeOf(const Bytes& frame)
{
    return frame[2] | (frame[3] << 8);
}

Bytes payloadOf(const Bytes& frame)
{
    return Bytes(frame.begin() + 6, frame.end() - 2);
}

// The i >> 9 term shifts the values every 512 bytes, so 4096-byte blocks taken at different
// offsets differ and a block sent to the wrong address is caught.
Bytes pattern(unsigned int n)
{
    Bytes b(n);
    for (unsigned int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 13 + (i >> 9) + 1);
    return b;
}

// Bitwise CRC-32 (reflected 0xEDB88320), written here apart from the table form.
unsigned int bitwiseCrc(unsigned int crc, const Bytes& data)
{
    // There is no inversion at either end: the caller passes the start value and gets the raw
    // register back, as with crc32Ver2.
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

TEST(BtCrc, KnownAnswers)
{
    const unsigned char digits[] = "123456789";
    // crc32Ver2 applies no final inversion, so it returns the complement of the standard check
    // value 0xCBF43926.
    EXPECT_EQ(Command::crc32Ver2(0xFFFFFFFF, digits, 9), 0x340BC6D9u);
    EXPECT_EQ(~Command::crc32Ver2(0xFFFFFFFF, digits, 9), 0xCBF43926u);
    EXPECT_EQ(Command::crc32Ver2(0x12345678, digits, 0), 0x12345678u);
    // Chained calls equal one call.
    const Bytes data = pattern(5000);
    const unsigned int whole = Command::crc32Ver2(0xFFFFFFFF, data.data(), 5000);
    EXPECT_EQ(Command::crc32Ver2(Command::crc32Ver2(0xFFFFFFFF, data.data(), 1234), data.data() + 1234, 5000 - 1234),
              whole);
    EXPECT_EQ(whole, bitwiseCrc(0xFFFFFFFF, data));
}

TEST(BtPowerPin, Conversion)
{
    struct Case {
        unsigned char type, pin, level;
        unsigned char wantType, wantPin, wantLevel;
    };
    // Rows give input type, pin and level, then the expected outputs. For type 0, pins 0–15 stay
    // on type 0, 16–31 become type 1 with pin − 16 (18 → 1/2), 32 and 33 become type 2 with pin −
    // 32, and the other pins listed stay on type 0 with pin mod 16 (40 → 8, 255 → 15). Type 255
    // turns all three into 255; types 1 and 254 pass through unchanged.
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1},       {0, 15, 0, 0, 15, 0},     {0, 16, 1, 1, 0, 1},  {0, 18, 1, 1, 2, 1},
        {0, 31, 0, 1, 15, 0},     {0, 32, 1, 2, 0, 1},      {0, 33, 1, 2, 1, 1},  {0, 34, 1, 0, 2, 1},
        {0, 40, 0, 0, 8, 0},      {0, 255, 1, 0, 15, 1},    {255, 3, 4, 255, 255, 255},
        {1, 40, 7, 1, 40, 7},     {254, 200, 9, 254, 200, 9},
    };
    Command cmd;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.pin));
        unsigned char type = k.type, pin = k.pin, level = k.level;
        EXPECT_EQ(cmd.btPowerCtrlPinParse(type, pin, level), 1);
        EXPECT_EQ(type, k.wantType);
        EXPECT_EQ(pin, k.wantPin);
        EXPECT_EQ(level, k.wantLevel);
    }
    LogCapture log;
    unsigned char type = 0, pin = 18, level = 1;
    cmd.btPowerCtrlPinParse(type, pin, level);
    EXPECT_TRUE(log.has("bt ctl in: type:0, io:18, level:1", google::GLOG_INFO));
    EXPECT_TRUE(log.has("bt ctl: type:1, io:2, level:1", google::GLOG_INFO));
}

class BtWire : public ::testing::Test
{
protected:
    void SetUp() override { cmd.setConnection(&link); }
    void TearDown() override { cmd.setConnection(nullptr); }

    RecordingTransport link;
    Command cmd;
    LogCapture log;
};

TEST_F(BtWire, PaddingBlockOrderAndProgress)
{
    struct Case {
        unsigned int size;
        unsigned int padded;
        std::vector<unsigned int> blocks;
        const char* progress;
    };
    // The image is padded to a multiple of 4096, and the blocks after the first go out in address
    // order with block 0 last. Progress prints one truncated percent per block, so 10000 bytes →
    // 12288, blocks 4096, 8192, 0, printing 33, 66, 100. An empty file sends no block and prints
    // nothing.
    const Case cases[] = {
        {100, 4096, {0}, "100%\n"},
        {4096, 4096, {0}, "100%\n"},
        {8192, 8192, {4096, 0}, "50%\n100%\n"},
        {10000, 12288, {4096, 8192, 0}, "33%\n66%\n100%\n"},
        {0, 0, {}, ""},
    };
    const unsigned int start = 0x10000;
    const unsigned int offset = 0x300;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        link.sent.clear();
        // Three fixed frames (go to ROM, program start, program end) plus one per block, each
        // answered with success and nine data bytes.
        for (size_t i = 0; i < k.blocks.size() + 3; ++i)
            link.answerOk(Bytes(9, 0));
        Bytes file = pattern(k.size);
        testing::internal::CaptureStdout();
        ASSERT_EQ(cmd.downloadFlashBT(k.size, file.data(), start, offset, 255, 255, 255), 0) << log.all();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.progress);
        ASSERT_EQ(link.sent.size(), k.blocks.size() + 3);
        for (const Bytes& f : link.sent)
            EXPECT_EQ(codeOf(f), 0x501u);
        // With 255 for type, pin and level, the three power-pin bytes are FF; the trailing FF is
        // present in every case.
        EXPECT_EQ(hexText(payloadOf(link.sent[0])), "00 40 0D 03 00 FF FF FF FF");
        Bytes startPayload = {0x01};
        putLe32(startPayload, start);
        putLe32(startPayload, k.padded);
        // The start frame carries subcommand 1, the start address without the offset, and the
        // padded length, all little-endian.
        EXPECT_EQ(payloadOf(link.sent[1]), startPayload);

        Bytes image = file;
        image.resize(k.padded, 0);
        for (size_t i = 0; i < k.blocks.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes p = payloadOf(link.sent[2 + i]);
            const unsigned int pos = k.blocks[i];
            ASSERT_EQ(p.size(), 5u + 4096);
            EXPECT_EQ(p[0], 0x02);
            // Data blocks are addressed at start plus offset plus the block's position, unlike the
            // start frame.
            EXPECT_EQ(getLe32(&p[1]), start + offset + pos);
            EXPECT_EQ(Bytes(p.begin() + 5, p.end()), Bytes(image.begin() + pos, image.begin() + pos + 4096));
        }
        const Bytes end = payloadOf(link.sent.back());
        ASSERT_EQ(end.size(), 5u);
        EXPECT_EQ(end[0], 0x03);
        // The end frame's CRC covers the whole padded image, zeros included, seeded with
        // 0xFFFFFFFF and not inverted.
        EXPECT_EQ(getLe32(&end[1]), bitwiseCrc(0xFFFFFFFF, image));
        EXPECT_TRUE(log.has("bt CRC" + std::to_string(bitwiseCrc(0xFFFFFFFF, image)), google::GLOG_INFO));
    }
    // No power pin: the three values as given, and no conversion.
    EXPECT_TRUE(log.has("bt ctl: type:255, io:255, level:255", google::GLOG_INFO));
    // The conversion's input line is absent, so no row called it.
    EXPECT_FALSE(log.contains("bt ctl in:"));
}

TEST_F(BtWire, PowerPinReachesTheGoToRomFrame)
{
    struct Case {
        unsigned char type, pin, level;
        const char* payload;
    };
    // Bytes 5 to 7 of the go-to-ROM payload hold the converted type, pin and level (18 → 1, 2; 33
    // → 2, 1; 40 → 0, 8). A level of 255 alone sends FF for all three.
    const Case cases[] = {
        {0, 18, 1, "00 40 0D 03 00 01 02 01 FF"},
        {0, 33, 0, "00 40 0D 03 00 02 01 00 FF"},
        {0, 40, 1, "00 40 0D 03 00 00 08 01 FF"},
        {0, 5, 255, "00 40 0D 03 00 FF FF FF FF"},  // any 255 means no pin
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.payload);
        link.sent.clear();
        link.replies.clear();
        // Status 0 refuses go to ROM, so the download returns -1 before any other frame.
        link.answer(replyFrame(0x501, {0}));  // stop after the first frame
        Bytes file = pattern(10);
        EXPECT_EQ(cmd.downloadFlashBT(10, file.data(), 0, 0, k.type, k.pin, k.level), -1);
        ASSERT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(hexText(payloadOf(link.sent[0])), k.payload);
    }
    EXPECT_TRUE(log.hasError("bt go to rom failed!"));
}

using BtChip = SimChipTest;

TEST_F(BtChip, DownloadVerifiedByTheChipsCrc)
{
    chipInfo::m_productType = CHIP_TARVEX2BT;
    // The simulated chip is built for the BT product, put in its stub and reached through a
    // SimDoor, so the download runs against its own request handling.
    chip = std::make_unique<sim::Chip>(CHIP_TARVEX2BT);
    chip->recordRequests(true);
    chip->enterStub();
    door = std::make_unique<SimDoor>(*chip);
    cmd.setConnection(door.get());

    const Bytes file = pattern(10000);
    testing::internal::CaptureStdout();
    // FlashType::bt routes downloadFlash to the BT path; pin 18 on type 0 becomes type 1, pin 2,
    // as the chip records below.
    ASSERT_EQ(cmd.downloadFlash(writeFile("bt.bin", file), 0x4000, FlashType::bt, 0, 18, 1), 0) << log.all();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "33%\n66%\n100%\n");
    EXPECT_TRUE(log.has("ProgramFlash succeed!", google::GLOG_INFO));
    EXPECT_TRUE(chip->btInRom());
    EXPECT_EQ(chip->btPowerPin(), (std::array<uint8_t, 3>{1, 2, 1}));
    Bytes image = file;
    image.resize(12288, 0);
    EXPECT_EQ(Bytes(chip->btFlash().begin() + 0x4000, chip->btFlash().begin() + 0x4000 + 12288), image);

    // Each refused step names itself and stops the download there.
    struct Case {
        unsigned int occurrence;
        const char* message;
    };
    // The occurrence counts BT flash requests: 1 is go to ROM, 2 is program start, 3 is the first
    // of three data blocks (3 to 5), and 6 is program end.
    const Case cases[] = {
        {1, "bt go to rom failed!"},
        {2, "bt program start failed!"},
        {3, "bt program Flash failed"},
        {6, "bt program end failed!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        chip->clearFaults();
        chip->clearRequests();
        chip->addFault({sim::kBtFlash, k.occurrence, sim::FaultKind::WrongStatus, 0});
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.downloadFlash(writeFile("bt.bin", file), 0x4000, FlashType::bt, 255, 255, 255), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(log.hasError(k.message)) << log.all();
        // The request count stopping at the refused occurrence shows nothing was sent after it.
        EXPECT_EQ(chip->requestCount(sim::kBtFlash), k.occurrence);
    }
}

}
