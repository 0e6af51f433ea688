/*
 * Checks the chipInfo globals: their start values, how setFlashInfo derives the boot, firmware and
 * NVDS areas from a start address and a size in KiB, and which product types accept each signature
 * type. The fixture resets the globals before and after each test, so values assigned by one test
 * never leak into the next.
 */
#include <gtest/gtest.h>

#include "chipInfo/chipinfo.h"

class ChipInfoTest : public ::testing::Test {
protected:
    void SetUp() override { chipInfo::reset(); }
    void TearDown() override { chipInfo::reset(); }
};

TEST_F(ChipInfoTest, StartValues)
{
    EXPECT_EQ(6u, chipInfo::m_productType);
    EXPECT_EQ(0x01000000u, chipInfo::FLASH_START_ADDR);
    EXPECT_EQ(0x010FFFFFu, chipInfo::FLASH_END_ADDR);
    EXPECT_EQ(0x01000000u, chipInfo::BOOT_START_ADDR);
    EXPECT_EQ(0x01001FFFu, chipInfo::BOOT_END_ADDR);
    EXPECT_EQ(0x01002000u, chipInfo::FW_START_ADDR);
    EXPECT_EQ(0x010FF000u, chipInfo::NVDS_START_ADDR);
    EXPECT_EQ(0x010FFFFFu, chipInfo::NVDS_END_ADDR);
    EXPECT_EQ(1u, chipInfo::NVDS_SECTOR_NUM);
    EXPECT_EQ(0u, chipInfo::NVDS_TAIL_RESERVED);
}

TEST_F(ChipInfoTest, SetFlashInfoDerivesAreas)
{
    // 1024 KiB is 0x100000 bytes, so the end is 0x01000000 + 0x100000 - 1 = 0x010FFFFF. Firmware
    // starts after 0x2000 boot bytes, and one 4 KiB NVDS sector ends at the flash end.
    chipInfo::setFlashInfo(0x01000000, 1024);
    EXPECT_EQ(0x010FFFFFu, chipInfo::FLASH_END_ADDR);
    EXPECT_EQ(0x01001FFFu, chipInfo::BOOT_END_ADDR);
    EXPECT_EQ(0x01002000u, chipInfo::FW_START_ADDR);
    EXPECT_EQ(0x010FF000u, chipInfo::NVDS_START_ADDR);
    EXPECT_EQ(0x010FFFFFu, chipInfo::NVDS_END_ADDR);

    chipInfo::NVDS_TAIL_RESERVED = 4096;
    EXPECT_EQ(0x010FF000u, chipInfo::NVDS_START_ADDR);  // moves only at the next setFlashInfo
    chipInfo::setFlashInfo(0x01000000, 1024);
    // With 4096 bytes reserved, the NVDS start moves down one more 4 KiB: 0x01100000 - 0x1000 -
    // 0x1000 = 0x010FE000. NVDS_END_ADDR is unchanged.
    EXPECT_EQ(0x010FE000u, chipInfo::NVDS_START_ADDR);
    EXPECT_EQ(0x010FFFFFu, chipInfo::NVDS_END_ADDR);

    chipInfo::NVDS_TAIL_RESERVED = 0;
    chipInfo::NVDS_SECTOR_NUM = 2;
    // 512 KiB is 0x80000 bytes, so the end is 0x0047FFFF. Two 4 KiB sectors give 0x00480000 -
    // 0x2000 = 0x0047E000.
    chipInfo::setFlashInfo(0x00400000, 512);
    EXPECT_EQ(0x0047FFFFu, chipInfo::FLASH_END_ADDR);
    EXPECT_EQ(0x0047E000u, chipInfo::NVDS_START_ADDR);
    EXPECT_EQ(0x00402000u, chipInfo::FW_START_ADDR);

    chipInfo::setFlashInfo(0x01000000, 0);  // wraps, nothing refuses it
    // 0 KiB gives an end of start + 0 - 1, which is 0x00FFFFFF.
    EXPECT_EQ(0x00FFFFFFu, chipInfo::FLASH_END_ADDR);
}

TEST_F(ChipInfoTest, SignTypeSupportedTable)
{
    // RSA is accepted for products 0, 1, 4 and 5, and ECDSA for 2, 4 and 5. Products 3 and 6
    // accept neither. The signType value 2 is refused for every product.
    struct Case {
        uint32_t product;
        bool rsa, ecdsa;
    } cases[] = {{0, true, false}, {1, true, false}, {2, false, true}, {3, false, false},
                 {4, true, true},  {5, true, true},  {6, false, false}};
    for (const auto& c : cases) {
        chipInfo::m_productType = c.product;
        EXPECT_EQ(c.rsa, chipInfo::signTypesupported(SIGN_RSA)) << c.product;
        EXPECT_EQ(c.ecdsa, chipInfo::signTypesupported(SIGN_ECDSA)) << c.product;
        EXPECT_FALSE(chipInfo::signTypesupported(static_cast<signType>(2))) << c.product;
    }
}
