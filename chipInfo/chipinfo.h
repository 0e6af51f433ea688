#pragma once
// The process-wide description of the selected chip: product type, internal flash
// window and the areas derived from it. Static state, set by the front ends before
// any device or file work and read by every layer below them.
#include <cstdint>

// Values of chipInfo::m_productType.
enum chipType : uint32_t {
    CHIP_TARVEX = 0,      // VT714x
    CHIP_KOVU = 1,        // VT7390
    CHIP_ZENTA = 2,       // VT602x
    CHIP_NO_FAMILY = 3,   // accepted, but served by no per-chip class
    CHIP_TARVEX2 = 4,     // VT7381
    CHIP_TARVEX2BT = 5,   // VT83xx
    CHIP_NONE = 6,        // nothing selected yet
};

enum signType : int {
    SIGN_RSA = 0,
    SIGN_ECDSA = 1,
};

class chipInfo {
public:
    chipInfo() {}

    static uint32_t m_productType;
    static uint32_t FLASH_START_ADDR;
    static uint32_t FLASH_END_ADDR;
    static uint32_t BOOT_START_ADDR;
    static uint32_t BOOT_END_ADDR;
    static uint32_t FW_START_ADDR;
    static uint32_t NVDS_START_ADDR;
    static uint32_t NVDS_END_ADDR;
    static uint32_t NVDS_SECTOR_NUM;
    static uint32_t NVDS_TAIL_RESERVED;

    static constexpr uint32_t NVDS_SECTOR_SIZE = 4096;

    // Sets the flash window and recomputes every derived address (32-bit wrapping,
    // no checks). The NVDS start uses the sector count and tail reserve as they are now.
    static void setFlashInfo(uint32_t start, uint32_t sizeKB);

    // Whether the selected product type can carry firmware signed with that kind.
    static bool signTypesupported(signType type);

    // Puts every member back to its start value; process-wide state must not leak
    // from one test into the next.
    static void reset();
};
