/*
 * Defines the start values of chipInfo's static chip state, and the routines that recompute or
 * read it. The default flash window is 0x100000 bytes from 0x01000000. Boot takes its first 0x2000
 * bytes, firmware starts right after, and NVDS is its last 4096 bytes. reset returns to these
 * defaults through setFlashInfo.
 */
#include "chipinfo.h"

namespace {
constexpr uint32_t kStartFlash = 0x01000000;
constexpr uint32_t kEndFlash = 0x010FFFFF;
constexpr uint32_t kBootSize = 0x2000;
}  // namespace

uint32_t chipInfo::m_productType = CHIP_NONE;
uint32_t chipInfo::FLASH_START_ADDR = kStartFlash;
uint32_t chipInfo::FLASH_END_ADDR = kEndFlash;
uint32_t chipInfo::BOOT_START_ADDR = kStartFlash;
uint32_t chipInfo::BOOT_END_ADDR = kStartFlash + kBootSize - 1;
uint32_t chipInfo::FW_START_ADDR = kStartFlash + kBootSize;
uint32_t chipInfo::NVDS_START_ADDR = kStartFlash + 0xFF000;
uint32_t chipInfo::NVDS_END_ADDR = kEndFlash;
uint32_t chipInfo::NVDS_SECTOR_NUM = 1;
uint32_t chipInfo::NVDS_TAIL_RESERVED = 0;

void chipInfo::setFlashInfo(uint32_t start, uint32_t sizeKB)
{
    // Example: start 0x01000000 with 1024 KB gives end 0x010FFFFF; with one sector and no tail
    // reserve, NVDS starts at 0x010FF000.
    const uint32_t end = start + sizeKB * 1024u - 1u;
    FLASH_START_ADDR = start;
    FLASH_END_ADDR = end;
    // NVDS always ends at the flash end and reaches back over the tail reserve plus the sectors.
    NVDS_START_ADDR = end + 1u - NVDS_TAIL_RESERVED - NVDS_SECTOR_NUM * NVDS_SECTOR_SIZE;
    NVDS_END_ADDR = end;
    BOOT_START_ADDR = start;
    BOOT_END_ADDR = start + kBootSize - 1u;
    FW_START_ADDR = start + kBootSize;
}

bool chipInfo::signTypesupported(signType type)
{
    // Any other value, including CHIP_NO_FAMILY and CHIP_NONE, supports no signing.
    switch (m_productType) {
    case CHIP_TARVEX:
    case CHIP_KOVU:
        return type == SIGN_RSA;
    case CHIP_ZENTA:
        return type == SIGN_ECDSA;
    case CHIP_TARVEX2:
    case CHIP_TARVEX2BT:
        return type == SIGN_RSA || type == SIGN_ECDSA;
    default:
        return false;
    }
}

void chipInfo::reset()
{
    m_productType = CHIP_NONE;
    // These two are set before setFlashInfo because it reads them to place NVDS.
    NVDS_SECTOR_NUM = 1;
    NVDS_TAIL_RESERVED = 0;
    setFlashInfo(kStartFlash, (kEndFlash - kStartFlash + 1) / 1024);
}
