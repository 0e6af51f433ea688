// Replies that carry their echoes but not all their data, fed to every caller
// that reads data from the chip, over the probe's mailbox: each exchange
// fails, and nothing that depends on the data (an eFuse write, a register
// write, the key load, a dump file, the next request) reaches the chip.
#include "jlinkfixture.h"

#include "jlink/jlinkfamily.h"
#include "link/command.h"
#include "link/nvdsbatch.h"

#include <functional>

namespace {

constexpr uint32_t FLASH = 0x01000000;
constexpr uint32_t KEY_ENGINE_FIRST = 0xA000D458;
constexpr uint32_t KEY_ENGINE_LAST = 0xA000D470;
constexpr uint32_t KEY_WORD_FROM = 0xA001720C;

// Requests that change the chip: erase, program, configuration-area, NVDS,
// eFuse, register and OTP writes.
bool isWrite(const sim::Frame& f)
{
    const uint8_t sub = f.payload.empty() ? 0xFF : f.payload[0];
    switch (f.code) {
    case sim::kFlashErase:
    case sim::kProgramStart:
    case sim::kProgramData:
    case sim::kProgramEnd:
        return true;
    case sim::kSystemConfig:
        return sub == 1;
    case sim::kNvds:
        return sub == 0 || sub == 2 || sub == 3;
    case sim::kEfuse:
    case sim::kRegister:
        return sub == 0;
    case sim::kOtp:
        return sub == 0 || sub == 2;
    default:
        return false;
    }
}

// A 172-byte key image whose CRC word the chip's engine would compute.
Bytes keyImage()
{
    Bytes image(172, 0);
    for (size_t i = 4; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint32_t crc = sim::efuseCrc(0xFFFFFFFF, image.data() + 4, 168);
    for (int i = 0; i < 4; ++i)
        image[i] = static_cast<uint8_t>(crc >> (8 * i));
    return image;
}

class ShortReply : public JLinkTest
{
protected:
    void SetUp() override
    {
        JLinkTest::SetUp();
        startLink(FAMILIES[0]);
        chipInfo::setFlashInfo(FLASH, 1024);
        cmd.setConnection(agency.get());
        sim::Chip& chip = *simprobe::chip();
        for (size_t i = 0; i < 8192; ++i)
            chip.flash()[0x20000 + i] = static_cast<uint8_t>(i * 3 + 1);
        for (size_t i = 0; i < 64; ++i)
            chip.otp()[i] = static_cast<uint8_t>(0xC0 + i);
        // A secure chip, so that the mode read is followed by the key load.
        chip.efuse()[0x152] = 0x01;
        ASSERT_EQ(nvdsCmdConfig(agency.get(), FLASH + 0x80000, 4096), 0);
        const unsigned char value[4] = {1, 2, 3, 4};
        ASSERT_EQ(nvdsCmdWrite(agency.get(), 0x0101, sizeof value, value), 0);
        simprobe::setWord(KEY_WORD_FROM, 0x600DF00D);
    }
    void TearDown() override
    {
        cmd.setConnection(nullptr);
        JLinkTest::TearDown();
    }

    Command cmd;
};

TEST_F(ShortReply, EveryDataReaderFailsAndNothingDependentFollows)
{
    const QString key = work.filePath("key.bin");
    {
        QFile f(key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const Bytes image = keyImage();
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }
    const QString dumpPath = work.filePath("dump.bin");

    struct Caller {
        const char* name;
        uint16_t code;
        std::function<bool()> succeeds;
    };
    const Caller callers[] = {
        {"eFuse read before the key image write", sim::kEfuse,
         [&] { return cmd.downloadEfuse(key, EfuseType::smt, EfuseArea::main) == 0; }},
        {"flash dump", sim::kFlashRead,
         [&] { return cmd.dumpFlash(FLASH + 0x20000, 3000, FlashType::internal, dumpPath) == 0; }},
        {"flash id", sim::kFlashId,
         [&] {
             std::string id = "kept";
             unsigned int size = 77;
             if (cmd.getFlashId(id, size, FlashType::internal) == 0)
                 return true;
             EXPECT_EQ(id, "kept");
             EXPECT_EQ(size, 77u);
             return false;
         }},
        {"register read of the flash speed change", sim::kRegister,
         [&] { return cmd.modifyFlashSpeed() == 0; }},
        {"OTP read", sim::kOtp,
         [&] {
             unsigned int n = 16;
             unsigned char data[16] = {};
             return cmd.OTPRead(0, n, data) == 1;
         }},
        {"NVDS read", sim::kNvds,
         [&] {
             unsigned short len = 0xBEEF;
             unsigned char data[1024] = {};
             if (nvdsCmdRead(agency.get(), 0x0101, len, data) == 0)
                 return len == 4;
             EXPECT_EQ(len, 0xBEEF);
             return false;
         }},
        {"mode read before the data-key load", sim::kEfuse, [&] { return family().fetchDataKey(); }},
    };
    struct Cut {
        const char* name;
        uint32_t value;  // data bytes left out; 0 = all
    } cuts[] = {{"one byte short", 1}, {"no data", 0}};

    for (const Caller& c : callers) {
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(c.name) + ", " + cut.name);
            sim::Chip& chip = *simprobe::chip();
            chip.clearFaults();
            chip.clearRequests();
            simprobe::clearEvents();
            log.lines.clear();
            const unsigned int loads = chip.keyLoads();
            const auto fuses = chip.efuse();
            chip.addFault({c.code, 0, sim::FaultKind::MissingData, cut.value});

            EXPECT_FALSE(c.succeeds());
            EXPECT_TRUE(log.hasErrorStarting("reply too short: ")) << log.all();

            // Nothing that changes the chip after the first cut reply.
            const std::vector<sim::Frame>& frames = chip.requests();
            size_t cutAt = frames.size();
            for (size_t i = 0; i < frames.size() && cutAt == frames.size(); ++i)
                if (frames[i].code == c.code)
                    cutAt = i;
            ASSERT_LT(cutAt, frames.size());
            for (size_t i = cutAt + 1; i < frames.size(); ++i)
                EXPECT_FALSE(isWrite(frames[i])) << "request 0x" << std::hex << frames[i].code << " followed";
            EXPECT_EQ(chip.efuse(), fuses);
            EXPECT_EQ(chip.keyLoads(), loads);
            for (const simprobe::Event& e : simprobe::events())
                EXPECT_FALSE(e.kind == simprobe::Event::Write && e.address >= KEY_ENGINE_FIRST &&
                             e.address <= KEY_ENGINE_LAST)
                    << "key engine written at 0x" << std::hex << e.address;
            EXPECT_FALSE(QFileInfo::exists(dumpPath));
        }
    }

    // The same callers with whole replies: each succeeds, so the rows above
    // failed for the cut alone.
    simprobe::chip()->clearFaults();
    for (const Caller& c : callers) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.succeeds()) << log.all();
    }
    EXPECT_EQ(QFileInfo(dumpPath).size(), 3000);
}

// Through the mailbox too, replies read only for their status may hold it alone.
TEST_F(ShortReply, StatusOnlyRepliesAreWholeWhereOnlyTheStatusCounts)
{
    sim::Chip& chip = *simprobe::chip();
    for (uint16_t code : {sim::kGetInfo, sim::kEfuse, sim::kOtp, sim::kNvds})
        chip.addFault({code, 0, sim::FaultKind::StatusOnly, 0});
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0) << log.all();
    unsigned char bits[4] = {0x10, 0, 0, 0};
    EXPECT_EQ(cmd.writeEfuse(0x40, 4, bits), 0) << log.all();
    EXPECT_EQ(chip.efuse()[0x40], 0x10);
    unsigned char otp[2] = {0x12, 0x34};
    EXPECT_EQ(cmd.OTPWrite(0x80, 2, otp), 1) << log.all();
    EXPECT_EQ(chip.otp()[0x81], 0x34);
    const unsigned char value[2] = {0xAB, 0xCD};
    EXPECT_EQ(nvdsCmdWrite(agency.get(), 0x0202, sizeof value, value), 0) << log.all();
    EXPECT_EQ(chip.nvds().at(0x0202), Bytes(value, value + 2));
    EXPECT_FALSE(log.hasErrorStarting("reply too short"));
}

}  // namespace
