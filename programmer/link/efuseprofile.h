#ifndef TARVEX_LINK_EFUSEPROFILE_H
#define TARVEX_LINK_EFUSEPROFILE_H

#include <cstddef>
#include <span>

class cCmdOperateBase;

// What the eFuse operators of the chip families differ in: the registers that
// switch on the eFuse read clock and the chip's eFuse CRC engine.

namespace efuse {

constexpr unsigned int SIZE = 512;  // bytes of eFuse every family has
// A Zenta's eFuse dump covers its first bytes only.
constexpr unsigned int ZENTA_READ = 32;

// Key image ("smt"): CRC word, then 168 bytes guarded by it.
constexpr unsigned int SMT_SIZE = 172;
constexpr unsigned int SMT_MAIN = 340;
constexpr unsigned int SMT_BACKUP = 100;
// Mode-control word ("testmode").
constexpr unsigned int TESTMODE_SIZE = 4;
constexpr unsigned int TESTMODE_MAIN = 336;
constexpr unsigned int TESTMODE_BACKUP = 96;

constexpr unsigned int CRC_SIZE = 4;
constexpr unsigned int CRC_START = 0xFFFFFFFF;

// One step of opening the read clock: read the register, keep the value read
// in saved slot `slot` (NO_SLOT: not kept), write (value & keep) | set. Closing
// writes each saved value back to its register, in slot order.
struct ClockRow {
    unsigned int address;
    unsigned int keep;
    unsigned int set;
    int slot;
};
constexpr int NO_SLOT = -1;
constexpr std::size_t MAX_SAVED = 10;

// CRC engine registers, offsets from its base.
namespace crcEngine {
constexpr unsigned int CTRL = 0x00;
constexpr unsigned int START = 0x0C;
constexpr unsigned int STATUS = 0x10;
constexpr unsigned int SOURCE = 0x18;
constexpr unsigned int RESULT = 0x1C;
constexpr unsigned int WORDS_MASK = 0xFFC0FFFF;   // bits 16..21: words to process
constexpr unsigned int WORDS_SMT = 0x002A0000;    // 42 words: the key image without its CRC word
constexpr unsigned int GO = 4;
constexpr unsigned int DONE = 0x20;
constexpr unsigned int POLLS = 2000;               // 1 ms apart
}

// One product type's eFuse operator. Every row names its fields, so a new
// family is one more row and its thin class.
struct FamilyProfile {
    unsigned int productType;
    cCmdOperateBase* (*create)();     // the family's named class
    std::span<const ClockRow> clock;  // open: in this order; empty: no read clock
    bool hardwareCrc;                 // read clock and CRC engine present
    unsigned int crcBase;
    unsigned int crcSource;           // chip address of byte 4 of the main key image
};

// The profile of a product type with an eFuse operator; null otherwise.
const FamilyProfile* findFamilyProfile(unsigned int productType);

}  // namespace efuse

#endif
