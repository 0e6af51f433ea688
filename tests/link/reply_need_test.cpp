// Replies that hold the status byte alone: whole for every command whose
// reply the host reads only for its status, too short for every command that
// reads data after it. The chip acts on each request as usual; only its reply
// is cut down to the status.
#include "nvdsitems.h"
#include "simchip_fixture.h"

#include "link/nvdsbatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using StatusOnly = SimChipTest;

// Base address that the flash cases offset from: 0x8000 for programming, 0x80000 for the NVDS
// area.
constexpr unsigned int FLASH = 0x01000000;
constexpr unsigned int SPEED_REGISTER = 0xA000C504;

TEST_F(StatusOnly, WholeWhereOnlyTheStatusCountsShortWhereDataIsRead)
{
    // `codes` names the requests whose replies are cut to the status byte. `whole` is the expected
    // outcome: success and no short-reply error when true, failure with that error when false.
    struct Case {
        const char* name;
        std::vector<uint16_t> codes;  // the requests answered with their status alone
        bool whole;
        // Besides the call's own result, `run` may check the chip's state, which shows the chip
        // acted on the request even though its reply was cut.
        std::function<bool(Command&, sim::Chip&)> run;  // true on success
    };
    const Case cases[] = {
        // The status is all the host reads.
        {"boot-loader probe", {sim::kGetInfo}, true,
         [](Command& c, sim::Chip&) {
             ChipInfo info;
             return c.getInfo(info) == 0;
         }},
        {"register write", {sim::kRegister}, true,
         [](Command& c, sim::Chip&) { return c.setRegisterValue(SPEED_REGISTER, 0x00080003) == 0; }},
        {"eFuse write", {sim::kEfuse}, true,
         [](Command& c, sim::Chip& chip) {
             unsigned char bits[4] = {0x01, 0x02, 0x04, 0x08};
             // The first and last of the four bytes must have reached the chip's eFuse at 0x40 and
             // 0x43.
             return c.writeEfuse(0x40, 4, bits) == 0 && chip.efuse()[0x40] == 0x01 && chip.efuse()[0x43] == 0x08;
         }},
        {"boot information write", {sim::kSystemConfig}, true,
         [](Command& c, sim::Chip&) {
             tagBootInfo boot{};
             boot.bin_size = 0x100;
             boot.load_addr = FLASH + 0x4000;
             return c.setBootInfo(boot) == 0;
         }},
        {"sector erase", {sim::kFlashErase}, true,
         [](Command& c, sim::Chip&) { return c.erasePageFlash(4, 4, FlashType::internal) == 0; }},
        {"flash program start, data and end", {sim::kProgramStart, sim::kProgramData, sim::kProgramEnd}, true,
         [](Command& c, sim::Chip& chip) {
             unsigned char data[16];
             for (unsigned int i = 0; i < sizeof data; ++i)
                 data[i] = static_cast<unsigned char>(0xA0 + i);
             // All three program requests are cut. The readback of the 16 bytes at FLASH + 0x8000
             // proves the data still landed.
             return c.downloadFlashUSER(sizeof data, data, FLASH + 0x8000, 0, FlashType::internal) == 0 &&
                    chip.readFlash(FLASH + 0x8000, sizeof data) == std::vector<uint8_t>(data, data + sizeof data);
         }},
        {"OTP write and erase", {sim::kOtp}, true,
         [](Command& c, sim::Chip& chip) {
             unsigned char data[2] = {0x5A, 0xA5};
             // The OTP calls report success with 1, not 0. The erase follows the write, so both
             // requests go out with their replies cut.
             return c.OTPWrite(0x20, 2, data) == 1 && chip.otp()[0x20] == 0x5A && c.OTPErase(0x20, 2) == 1;
         }},
        // Data follow the status: a reply without them fails.
        {"register read", {sim::kRegister}, false,
         [](Command& c, sim::Chip&) {
             unsigned int value = 0;
             return c.getRegisterValue(SPEED_REGISTER, &value) == 0;
         }},
        {"eFuse read", {sim::kEfuse}, false,
         [](Command& c, sim::Chip&) {
             unsigned char bits[4] = {};
             return c.readEfuse(0x40, 4, bits) == 0;
         }},
        {"boot information read", {sim::kSystemConfig}, false,
         [](Command& c, sim::Chip&) {
             tagBootInfo boot{};
             return c.getBootInfoBySystemConfig(boot) == 0;
         }},
        {"image table read", {sim::kSystemConfig}, false,
         [](Command& c, sim::Chip&) {
             ChipImage table;
             return c.getImgInfo(table) == 0;
         }},
        {"flash read", {sim::kFlashRead}, false,
         [](Command& c, sim::Chip&) {
             unsigned char area[16] = {};
             return c.dumpFlash(FLASH, sizeof area, FlashType::internal, area) == 0;
         }},
        {"flash identification", {sim::kFlashId}, false,
         [](Command& c, sim::Chip&) {
             std::string id;
             unsigned int size = 0;
             return c.getFlashId(id, size, FlashType::internal) == 0;
         }},
        {"OTP read", {sim::kOtp}, false,
         [](Command& c, sim::Chip&) {
             unsigned int n = 4;
             unsigned char data[4] = {};
             // `n` gives the number of bytes asked for; the data after the status are missing, so
             // the call must fail.
             return c.OTPRead(0, n, data) == 1;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case repeats the fixture's set-up so that it starts from it anew. The log is
        // cleared so that an error line from an earlier case cannot match this one.
        SetUp();
        log.lines.clear();
        // One status-only fault is added for each listed request code.
        for (uint16_t code : k.codes)
            chip->addFault({code, 0, sim::FaultKind::StatusOnly, 0});
        // The captured progress output is discarded; it is only kept off the test's own output.
        testing::internal::CaptureStdout();  // progress lines
        const bool succeeded = k.run(cmd, *chip);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(succeeded, k.whole) << log.all();
        // A reply holding only the status byte is 1 byte long, so this error appears exactly in
        // the cases where data are expected after it.
        EXPECT_EQ(log.hasErrorStarting("reply too short: 1 bytes"), !k.whole) << log.all();
    }
}

// The NVDS writes are answered by their status; the read needs its data.
TEST_F(StatusOnly, NvdsWritesAreWholeAndTheReadIsShort)
{
    // The fault applies to every NVDS request alike: config, write, read and erase.
    chip->addFault({sim::kNvds, 0, sim::FaultKind::StatusOnly, 0});
    ASSERT_EQ(nvdsCmdConfig(door.get(), FLASH + 0x80000, 4096), 0) << log.all();
    const unsigned char value[2] = {0xBE, 0xEF};
    ASSERT_EQ(nvdsCmdWrite(door.get(), 0x0102, sizeof value, value), 0) << log.all();
    EXPECT_EQ(chip->nvds().at(0x0102), Bytes(value, value + 2));

    // 0x7777 is a sentinel: the failed read must leave the length untouched.
    unsigned short len = 0x7777;
    unsigned char data[1024] = {};
    EXPECT_EQ(nvdsCmdRead(door.get(), 0x0102, len, data), -1);
    EXPECT_EQ(len, 0x7777);
    EXPECT_TRUE(log.hasErrorStarting("reply too short: 1 bytes")) << log.all();

    // The erase still succeeds after the failed read, so the link remains usable afterwards.
    EXPECT_EQ(nvdsCmdErase(door.get(), 0x0102), 0) << log.all();
    EXPECT_EQ(chip->nvds().count(0x0102), 0u);
}

// The BT-core download reads only the status of each of its replies.
TEST_F(StatusOnly, BtDownloadIsWhole)
{
    // The product type, the chip, its stub state, the door and the command's connection are all
    // replaced. The door is rebuilt after the chip because it was made from the chip it replaces.
    chipInfo::m_productType = CHIP_TARVEX2BT;
    chip = std::make_unique<sim::Chip>(CHIP_TARVEX2BT);
    chip->enterStub();
    door = std::make_unique<SimDoor>(*chip);
    cmd.setConnection(door.get());
    chip->addFault({sim::kBtFlash, 0, sim::FaultKind::StatusOnly, 0});

    Bytes image(5000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 11 + 3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.downloadFlashBT(static_cast<unsigned int>(image.size()), image.data(), 0x4000, 0, 255, 255, 255), 0)
        << log.all();
    testing::internal::GetCapturedStdout();
    // The 5000 bytes must appear unchanged in the BT flash starting at offset 0x4000, the address
    // passed to the download.
    EXPECT_EQ(Bytes(chip->btFlash().begin() + 0x4000, chip->btFlash().begin() + 0x4000 + 5000), image);
}

}  // namespace
