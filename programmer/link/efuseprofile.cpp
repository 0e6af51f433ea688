/*
 * Holds one profile per chip family and finds it by product type. Each row pairs a product type
 * with a factory for its operator class, the ordered clock-register steps and the CRC engine's
 * addresses. Each operator's constructor finds its own row again and keeps a reference to it. A
 * compile-time check holds every clock table to the slot rules that closeEfuseReadClock relies on.
 */
#include "efuseprofile.h"

#include "chipInfo/chipinfo.h"
#include "efuseoperators.h"

namespace efuse {
namespace {

// One instance per family lets create be a plain function pointer; each call returns a new object
// for the caller to own.
template <typename Operator>
cCmdOperateBase* make()
{
    return new Operator;
}

// The clock control word 0xA000E2AC is changed twice (bit 25 off, later bit 24
// on) but kept only once, as read before the first change.
constexpr ClockRow TARVEX_CLOCK[] = {
    {.address = 0xA000E2A4, .keep = 0xFFFFFFFE, .set = 0x00000000, .slot = 1},
    {.address = 0xA000E2AC, .keep = 0xFDFFFFFF, .set = 0x00000000, .slot = 2},
    {.address = 0xA000E2A0, .keep = 0xFFFFFFFF, .set = 0x00000001, .slot = 0},
    {.address = 0xA000E2AC, .keep = 0xFFFFFFFF, .set = 0x01000000, .slot = NO_SLOT},
    {.address = 0xA000C514, .keep = 0xFFFFFFFF, .set = 0x00000400, .slot = 3},
};

// Clock gates cleared, then the clock divider.
constexpr ClockRow KOVU_CLOCK[] = {
    {.address = 0x4000EE80, .keep = 0, .set = 0, .slot = 0},
    {.address = 0x4000EE84, .keep = 0, .set = 0, .slot = 1},
    {.address = 0x4000EE88, .keep = 0, .set = 0, .slot = 2},
    {.address = 0x4000EE8C, .keep = 0, .set = 0, .slot = 3},
    {.address = 0x4000EE90, .keep = 0, .set = 0, .slot = 4},
    {.address = 0x4000EE94, .keep = 0, .set = 0, .slot = 5},
    {.address = 0x4000EE98, .keep = 0, .set = 0, .slot = 6},
    {.address = 0x4000EE9C, .keep = 0, .set = 0, .slot = 7},
    {.address = 0x4000EEC0, .keep = 0, .set = 0, .slot = 8},
    {.address = 0xA000A80C, .keep = 0, .set = 0xA4C0, .slot = 9},
};

// Shared by the TarvexII and its Bluetooth variant: nine saved slots, 0 to 8.
constexpr ClockRow TARVEX2_CLOCK[] = {
    {.address = 0x4000EEA0, .keep = 0, .set = 0, .slot = 0},
    {.address = 0x4000EEA4, .keep = 0, .set = 0, .slot = 1},
    {.address = 0x4000EEA8, .keep = 0, .set = 0, .slot = 2},
    {.address = 0x4000EEAC, .keep = 0, .set = 0, .slot = 3},
    {.address = 0x4000EEB0, .keep = 0, .set = 0, .slot = 4},
    {.address = 0x4000EEB4, .keep = 0, .set = 0, .slot = 5},
    {.address = 0x4000EEB8, .keep = 0, .set = 0, .slot = 6},
    {.address = 0x4000EEBC, .keep = 0, .set = 0, .slot = 7},
    {.address = 0x4000A80C, .keep = 0, .set = 0xA4C0, .slot = 8},
};

// Saved slots are numbered 0, 1, 2, ... without a gap, each used once, and fit the operator's store.
template <std::size_t N>
constexpr bool slotsInOrder(const ClockRow (&rows)[N])
{
    // Counts the rows that keep a value: 4 in TARVEX_CLOCK, whose second 0xA000E2AC row is
    // NO_SLOT, and 10 in KOVU_CLOCK, exactly MAX_SAVED.
    std::size_t saved = 0;
    for (const ClockRow& row : rows)
        saved += row.slot != NO_SLOT;
    if (saved > MAX_SAVED)
        return false;
    // Each number below the count must appear exactly once. With slots 0, 1, 3 the count is 3 and
    // slot 2 has no use; with 0, 0, 1 slot 0 has two; both fail.
    for (std::size_t slot = 0; slot < saved; ++slot) {
        std::size_t uses = 0;
        for (const ClockRow& row : rows)
            uses += row.slot == static_cast<int>(slot);
        if (uses != 1)
            return false;
    }
    return true;
}
// A table that breaks the rule stops the build instead of leaving a register unrestored at run
// time.
static_assert(slotsInOrder(TARVEX_CLOCK) && slotsInOrder(KOVU_CLOCK) && slotsInOrder(TARVEX2_CLOCK));

// Zenta's empty clock and false hardwareCrc make verifyMain accept its key image on the software
// CRC alone, so its zero addresses are not reached there.
const FamilyProfile FAMILIES[] = {
    {
        .productType = CHIP_TARVEX,
        .create = make<cCmdOperateTarvex>,
        .clock = TARVEX_CLOCK,
        .hardwareCrc = true,
        .crcBase = 0xA0016400,
        .crcSource = 0xA0016158,
    },
    {
        .productType = CHIP_KOVU,
        .create = make<cCmdOperateKovu>,
        .clock = KOVU_CLOCK,
        .hardwareCrc = true,
        .crcBase = 0xA0016400,
        .crcSource = 0xA0016158,
    },
    {
        .productType = CHIP_ZENTA,
        .create = make<cCmdOperateZenta>,
        .clock = {},
        .hardwareCrc = false,
        .crcBase = 0,
        .crcSource = 0,
    },
    {
        .productType = CHIP_TARVEX2,
        .create = make<cCmdOperateTarvexII>,
        .clock = TARVEX2_CLOCK,
        .hardwareCrc = true,
        .crcBase = 0x40016400,
        .crcSource = 0x40016158,
    },
    // The eFuse is the TarvexII main chip's.
    {
        .productType = CHIP_TARVEX2BT,
        .create = make<cCmdOperateTarvexIIbt>,
        .clock = TARVEX2_CLOCK,
        .hardwareCrc = true,
        .crcBase = 0x40016400,
        .crcSource = 0x40016158,
    },
};

}  // namespace

// Returns the first row with the type; the pointer stays valid for the whole run because the table
// has static storage.
const FamilyProfile* findFamilyProfile(unsigned int productType)
{
    for (const FamilyProfile& p : FAMILIES)
        if (p.productType == productType)
            return &p;
    return nullptr;
}

}  // namespace efuse
