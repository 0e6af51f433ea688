// What the command layer puts on the wire, byte for byte, and its answers to
// the simplest replies. Expected frames were produced outside this code base.
#include "linktestutil.h"

#include "link/command.h"

#include "chipInfo/chipinfo.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// chipInfo holds global settings the tests change (product type, NVDS addresses), so it is reset
// before and after each test to keep them from reaching other tests.
class CommandWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chipInfo::reset();
        cmd.setConnection(&link);
    }
    void TearDown() override { chipInfo::reset(); }

    RecordingTransport link;
    Command cmd;
    LogCapture log;
};

// These six values appear on the wire as little-endian 32-bit words, in declaration order, in the
// boot-info frames.
tagBootInfo sampleBoot()
{
    tagBootInfo b;
    b.bin_size = 0x1000;
    b.check_sum = 0x2345;
    b.load_addr = 0x01003000;
    b.run_addr = 0x01003100;
    b.spi_access_mode = 0x0B;
    b.boot_config = 0x44;
    return b;
}

TEST_F(CommandWire, RequestBytes)
{
    struct Case {
        const char* name;
        std::function<int(Command&)> call;
        std::vector<Bytes> okReplies;  // data after the status byte, one per reply
        std::vector<std::string> expected;
    };
    // Register frames use code 0x2C with 01 to read or 00 to write, then the address and value
    // little-endian. System-config frames (0x27) carry 01 to write or 00 to read, a 32-bit
    // address, a 16-bit length and the data, so setBootInfo writes 24 bytes at 0x01000000. Image
    // entries are 40 bytes each from 0x01000040, so image 2 lands at 0x01000090.
    const Case cases[] = {
        {"getInfo", [](Command& c) { ChipInfo i; return c.getInfo(i); }, {Bytes(16, 0)},
         {"5A 56 01 00 00 00 01 00"}},
        {"reset", [](Command& c) { return c.reset(); }, {}, {"5A 56 02 00 00 00 02 00"}},
        {"getRegisterValue",
         [](Command& c) { unsigned int v = 0; return c.getRegisterValue(0xA000C504, &v); }, {Bytes(4, 0)},
         {"5A 56 2C 00 05 00 01 04 C5 00 A0 9B 01"}},
        {"setRegisterValue", [](Command& c) { return c.setRegisterValue(0xA000C504, 0x00080000); }, {{}},
         {"5A 56 2C 00 09 00 00 04 C5 00 A0 00 00 08 00 A6 01"}},
        {"setBootInfo", [](Command& c) { return c.setBootInfo(sampleBoot()); }, {{}},
         {"5A 56 27 00 1F 00 01 00 00 00 01 18 00 00 10 00 00 45 23 00 00 00 30 00 01 00 31 00 01 0B 00 00 00 "
         "44 00 00 00 8A 01"}},
        {"getBootInfoBySystemConfig (the caller's record rides along)",
         [](Command& c) { tagBootInfo b = sampleBoot(); return c.getBootInfoBySystemConfig(b) == -1 ? 0 : 1; },
         {Bytes(31, 0)},
         {"5A 56 27 00 1F 00 00 00 00 00 01 18 00 00 10 00 00 45 23 00 00 00 30 00 01 00 31 00 01 0B 00 00 00 "
         "44 00 00 00 89 01"}},
        {"getImgInfo",
         [](Command& c) {
             // The read asks for 0x190 = 400 bytes at 0x01000040; its reply echoes the seven
             // request bytes, then carries the 400 data bytes.
             ChipImage img;
             return c.getImgInfo(img);
         },
         {[] { Bytes r = {0x00, 0x40, 0x00, 0x00, 0x01, 0x90, 0x01}; r.resize(7 + 400, 0); return r; }()},
         {"5A 56 27 00 07 00 00 40 00 00 01 90 01 00 01"}},
        {"setImgInfo", [](Command& c) { return c.setImgInfo(sampleImage(2)); }, {{}},
         {"5A 56 27 00 2F 00 01 90 00 00 01 28 00 5A 56 01 00 B8 0B 00 00 45 23 01 00 00 40 00 01 00 41 00 01 "
         "0B 00 00 00 44 00 00 00 61 70 70 00 00 00 00 00 00 00 00 00 00 05"}},
        {"setImgInfo at an address",
         [](Command& c) {
             unsigned char entry[40];
             for (int i = 0; i < 40; ++i)
                 entry[i] = static_cast<unsigned char>(i);
             // This overload takes the address itself and sends the 40 bytes unchanged.
             return c.setImgInfo(0x01000068, entry);
         },
         {{}},
         {"5A 56 27 00 2F 00 01 68 00 00 01 28 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 "
         "14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 F4 03"}},
        {"downloadFlashSCA",
         [](Command& c) {
             unsigned char data[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
             // The last argument is an offset into the buffer: four bytes from data + 2 (CC DD EE
             // FF) go to 0x01000010.
             return c.downloadFlashSCA(4, data, 0x01000010, 2);
         },
         {{}}, {"5A 56 27 00 0B 00 01 10 00 00 01 04 00 CC DD EE FF DE 03"}},
        {"resetRunFirmware",
         [](Command& c) {
             ImageInfo i = sampleImage(0);
             i.bin_size = 0x1000;
             i.check_sum = 0x2345;
             i.load_addr = 0x01003000;
             i.run_addr = 0x01003100;
             // Reset-and-run sends code 0x02 with the image's 24-byte boot record and succeeds
             // with no reply queued.
             return c.resetRunFirmware(i);
         },
         {}, {"5A 56 02 00 18 00 00 10 00 00 45 23 00 00 00 30 00 01 00 31 00 01 0B 00 00 00 44 00 00 00 44 01"}},
        {"getImgInfoByIndex",
         [](Command& c) { tagImgInfo e{}; return c.getImgInfoByIndex(3, e); },
         {[] { Bytes r = {0x00, 0xB8, 0x00, 0x00, 0x01, 0x28, 0x00}; r.resize(7 + 40, 0); return r; }()},
         {"5A 56 27 00 07 00 00 B8 00 00 01 28 00 0F 01"}},
        {"deleteFirmware of the booted image",
         [](Command& c) { return c.deleteFirmware(3); },
         {[] {
              // deleteFirmware(3) reads entry 3 at 0x01000040 + 3 × 40 = 0x010000B8. That entry
              // matches the boot record read next in size, checksum and addresses, though not in
              // its last word. The call writes 40 zero bytes over the entry, then reads the
              // 24-byte boot record and writes it back zeroed. The empty replies answer the two
              // writes.
              Bytes r = {0x00, 0xB8, 0x00, 0x00, 0x01, 0x28, 0x00, 0x5A, 0x56, 0x01, 0x00};
              for (unsigned int v : {0x1000u, 0x2345u, 0x01003000u, 0x01003100u, 0x0Bu, 0x44u})
                  putLe32(r, v);
              r.resize(7 + 40, 0);
              return r;
          }(),
          {},
          [] {
              Bytes r = {0x00, 0x00, 0x00, 0x00, 0x01, 0x18, 0x00};
              for (unsigned int v : {0x1000u, 0x2345u, 0x01003000u, 0x01003100u, 0x0Bu, 0x99u})
                  putLe32(r, v);
              return r;
          }(),
          {}},
         {"5A 56 27 00 07 00 00 B8 00 00 01 28 00 0F 01",
          "5A 56 27 00 2F 00 01 B8 00 00 01 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 38 01",
          "5A 56 27 00 1F 00 00 00 00 00 01 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
          "00 00 00 00 5F 00",
          "5A 56 27 00 1F 00 01 00 00 00 01 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
          "00 00 00 00 60 00"}},
        {"firmwareProgramStart",
         [](Command& c) {
             const char entry[] = "\x5A\x56\x01\x00\xB8\x0B\x00\x00\x45\x23\x01\x00\x00\x40\x00\x01"
                                  "\x00\x41\x00\x01\x0B\x00\x00\x00\x44\x00\x00\x00" "app\0\0\0\0\0\0\0\0";
             // Program start is code 0x23 and sends the 40-byte entry unchanged after one leading
             // byte.
             return c.firmwareProgramStart(reinterpret_cast<const unsigned char*>(entry));
         },
         {{}},
         {"5A 56 23 00 29 00 00 5A 56 01 00 B8 0B 00 00 45 23 01 00 00 40 00 01 00 41 00 01 0B 00 00 00 44 00 00 "
         "00 61 70 70 00 00 00 00 00 00 00 00 00 3C 04"}},
        {"firmwareProgramFlash",
         [](Command& c) {
             const unsigned char data[] = {0x10, 0x20, 0x30};
             // Program data is code 0x24: a leading 01, then the address and a 16-bit length
             // little-endian, then the bytes.
             return c.firmwareProgramFlash(0x01004000, 3, data);
         },
         {{}}, {"5A 56 24 00 0A 00 01 00 40 00 01 03 00 10 20 30 D3 00"}},
        {"firmwareProgramEnd", [](Command& c) { return c.firmwareProgramEnd(0, 0x0001E0F3); }, {{}},
         {"5A 56 25 00 05 00 00 F3 E0 01 00 FE 01"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        link.replies.clear();
        for (const Bytes& r : k.okReplies)
            link.answerOk(r);
        EXPECT_EQ(k.call(cmd), 0);
        // The frame count is checked first, so extra or missing requests fail before indexing.
        ASSERT_EQ(link.sent.size(), k.expected.size());
        for (size_t i = 0; i < k.expected.size(); ++i)
            EXPECT_EQ(hexText(link.sent[i]), k.expected[i]) << "frame " << i;
    }
}

TEST_F(CommandWire, WithoutALinkNothingIsSent)
{
    Command bare;
    ChipInfo info;
    unsigned int value = 0;
    ChipImage img;
    tagBootInfo boot;
    unsigned char data[40] = {0};
    EXPECT_EQ(bare.getInfo(info), -1);
    EXPECT_EQ(bare.getRegisterValue(0x1000, &value), -1);
    EXPECT_EQ(bare.setRegisterValue(0x1000, 1), -1);
    EXPECT_EQ(bare.getImgInfo(img), -1);
    EXPECT_EQ(bare.setImgInfo(sampleImage(0)), -1);
    EXPECT_EQ(bare.resetRunFirmware(sampleImage(0)), -1);
    // The first six calls return -1 without logging anything.
    EXPECT_TRUE(log.lines.empty()) << log.all();
    // These had no link test at all; they fail cleanly instead of following a null link.
    EXPECT_EQ(bare.setBootInfo(boot), -1);
    EXPECT_EQ(bare.getBootInfoBySystemConfig(boot), -1);
    EXPECT_EQ(bare.downloadFlashSCA(4, data, 0x01000000, 0), -1);
    tagImgInfo entry{};
    EXPECT_EQ(bare.getImgInfoByIndex(0, entry), -1);
    // Unlike the others, reset logs an error when there is no link.
    EXPECT_EQ(bare.reset(), -1);
    EXPECT_TRUE(log.hasError("no connect info, reset failed!"));
}

TEST_F(CommandWire, EfuseForwardersWithoutOperator)
{
    unsigned char data[4] = {0};
    // Product types 3 and 6 have no eFuse operator. Each of the three calls logs "oper null" once
    // and returns -1 without sending anything.
    for (unsigned int type : {3u, 6u}) {
        chipInfo::m_productType = type;
        cmd.setConnection(&link);
        log.lines.clear();
        EXPECT_EQ(cmd.readEfuse(0, 4, data), -1);
        EXPECT_EQ(cmd.writeEfuse(0, 4, data), -1);
        EXPECT_EQ(cmd.downloadEfuse("key.bin", EfuseType::smt, EfuseArea::main), -1);
        int nulls = 0;
        for (const auto& l : log.lines)
            nulls += l.severity == google::GLOG_ERROR && l.text == "oper null";
        EXPECT_EQ(nulls, 3);
    }
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(CommandWire, GetInfoAcceptsStatusFour)
{
    // Status 4 with 16 data bytes is accepted as well as 1; status 2 fails and logs.
    Bytes payload = {4};
    payload.resize(17, 0);
    link.answer(replyFrame(0x01, payload));
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0);
    link.answer(replyFrame(0x01, {2}));
    EXPECT_EQ(cmd.getInfo(info), -1);
    EXPECT_TRUE(log.hasError("getInfo failed!"));
}

TEST_F(CommandWire, ModifyFlashSpeedKnownAnswers)
{
    struct Case {
        unsigned int read;
        unsigned int written;
    };
    // The write clears bits 18 and 20 (mask 0x00140000) of 0xA000C504 and sets bit 19: 0xFFFFFFFF
    // → 0xFFEBFFFF, 0 → 0x00080000.
    for (const Case& k : {Case{0x00140000, 0x00080000}, Case{0xFFFFFFFF, 0xFFEBFFFF}, Case{0, 0x00080000}}) {
        SCOPED_TRACE(k.read);
        link.sent.clear();
        Bytes value;
        putLe32(value, k.read);
        link.answerOk(value);
        link.answerOk();
        ASSERT_EQ(cmd.modifyFlashSpeed(), 0);
        ASSERT_EQ(link.sent.size(), 2u);
        const Bytes& write = link.sent[1];
        // The frame is 17 bytes: the 6-byte header, 00 for a write, the address and value, then
        // the 2-byte checksum.
        ASSERT_EQ(write.size(), 17u);
        EXPECT_EQ(write[6], 0x00);
        EXPECT_EQ(getLe32(&write[7]), 0xA000C504u);
        EXPECT_EQ(getLe32(&write[11]), k.written);
    }
}

TEST_F(CommandWire, ModifyFlashSpeedStopsAtAFailedRead)
{
    // No reply: the read fails, nothing is written.
    EXPECT_EQ(cmd.modifyFlashSpeed(), -1);
    // Only the read went out; the register call and modifyFlashSpeed each log their own error.
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_TRUE(log.hasError("getRegisterValue Failed!"));
    EXPECT_TRUE(log.hasError("getRegisterValue failed."));

    // This time the read succeeds but no reply is queued for the write, so the write step fails.
    link.answerOk(Bytes(4, 0));
    EXPECT_EQ(cmd.modifyFlashSpeed(), -1);
    EXPECT_TRUE(log.hasError("setRegisterValue failed."));
}

TEST_F(CommandWire, RegisterReadLeavesValueOnFailure)
{
    unsigned int value = 0xCAFEF00D;
    // Status 0 with four data bytes makes the call fail and leaves the caller's value as it was.
    link.answer(replyFrame(0x2C, {0, 1, 2, 3, 4}));
    EXPECT_EQ(cmd.getRegisterValue(0x45004, &value), -1);
    EXPECT_EQ(value, 0xCAFEF00Du);
    link.answerOk({0x88, 0x0B, 0, 0});
    // Data bytes 88 0B 00 00 read little-endian give 0xB88.
    EXPECT_EQ(cmd.getRegisterValue(0x45004, &value), 0);
    EXPECT_EQ(value, 0xB88u);
}

TEST_F(CommandWire, NvdsEndKnownAnswers)
{
    struct Case {
        unsigned int start, sectors, tail, end;
    };
    // The end address is start + sectors × 4096 + reserved tail − 1. So 0x010FE000 + 0x2000 − 1 =
    // 0x010FFFFF, and a 4096-byte tail gives 0x01100FFF.
    const Case cases[] = {
        {0x010FE000, 2, 0, 0x010FFFFF},
        {0x010FE000, 2, 4096, 0x01100FFF},
        {0x010FF000, 1, 0, 0x010FFFFF},
    };
    for (const Case& k : cases) {
        chipInfo::reset();
        chipInfo::NVDS_TAIL_RESERVED = k.tail;
        cmd.setNVDSStartAddr(k.start);
        cmd.setNVDSSectors(k.sectors);
        EXPECT_EQ(chipInfo::NVDS_START_ADDR, k.start);
        EXPECT_EQ(chipInfo::NVDS_SECTOR_NUM, k.sectors);
        EXPECT_EQ(chipInfo::NVDS_END_ADDR, k.end);
    }
    // The start setter uses the sector count already set.
    chipInfo::reset();
    cmd.setNVDSSectors(3);
    // Start set after sectors: 0x010FD000 + 3 × 4096 − 1 = 0x010FFFFF.
    cmd.setNVDSStartAddr(0x010FD000);
    EXPECT_EQ(chipInfo::NVDS_END_ADDR, 0x010FFFFFu);
    // The setters only update chipInfo and send no request.
    EXPECT_TRUE(link.sent.empty());
}

// Answers every request with status 1 and keeps nothing.
class AlwaysOk : public Connection
{
public:
    unsigned int frames = 0;
    // It remembers the request code so the reply carries the same code; the frame length is
    // ignored.
    int sendReq(unsigned char* frame, unsigned int) override
    {
        ++frames;
        m_code = frame[2] | (frame[3] << 8);
        return 0;
    }
    int receiveRsp(unsigned char* buf, unsigned int* len) override
    {
        // Status 1 with no data, a bare success for any request.
        Bytes reply = replyFrame(m_code, {1});
        std::memcpy(buf, reply.data(), reply.size());
        *len = static_cast<unsigned int>(reply.size());
        return 0;
    }
    int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) override { return receiveRsp(buf, len); }

private:
    unsigned int m_code = 0;
};

TEST(Progress, StaysRightBeyond32BitProducts)
{
    // done x 100 passes 2^32 after 42,949,673 bytes.
    const unsigned int size = 45000000;
    // The size lies past that point, so the last frames' percentages come from products above
    // 2^32.
    std::vector<unsigned char> data(size, 0x5A);
    AlwaysOk link;
    Command cmd;
    cmd.setConnection(&link);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.firmwareProgramFlash(0, size, data.data()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Data goes out 1024 bytes per frame, rounded up: 43,946 frames for 45,000,000 bytes.
    EXPECT_EQ(link.frames, (size + 1023) / 1024);
    unsigned long last = 0;
    size_t lines = 0;
    for (size_t pos = 0; pos < out.size();) {
        size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        // stoul reads the leading digits and stops at the '%'.
        unsigned long pct = std::stoul(out.substr(pos, nl - pos));
        ASSERT_GE(pct, last) << "line " << lines;
        last = pct;
        ++lines;
        pos = nl + 1;
    }
    // There is one progress line per frame, never decreasing, ending at exactly 100%.
    EXPECT_EQ(lines, link.frames);
    EXPECT_EQ(last, 100u);
    EXPECT_EQ(out.substr(out.size() - 5), "100%\n");
}

}  // namespace
