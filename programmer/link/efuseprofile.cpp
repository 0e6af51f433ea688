#include "efuseprofile.h"

#include "chipInfo/chipinfo.h"

namespace efuse {
namespace {

template <typename T, std::size_t N>
constexpr std::size_t count(const T (&)[N])
{
    return N;
}

// The clock control word 0xA000E2AC is changed twice (bit 25 off, later bit 24
// on) but kept only once, as read before the first change.
const ClockRow TARVEX_ROWS[] = {
    {0xA000E2A4, 0xFFFFFFFE, 0x00000000, 1},
    {0xA000E2AC, 0xFDFFFFFF, 0x00000000, 2},
    {0xA000E2A0, 0xFFFFFFFF, 0x00000001, 0},
    {0xA000E2AC, 0xFFFFFFFF, 0x01000000, NO_SLOT},
    {0xA000C514, 0xFFFFFFFF, 0x00000400, 3},
};
const unsigned int TARVEX_RESTORE[] = {0xA000E2A0, 0xA000E2A4, 0xA000E2AC, 0xA000C514};

const ClockRow KOVU_ROWS[] = {
    {0x4000EE80, 0, 0, 0}, {0x4000EE84, 0, 0, 1}, {0x4000EE88, 0, 0, 2}, {0x4000EE8C, 0, 0, 3},
    {0x4000EE90, 0, 0, 4}, {0x4000EE94, 0, 0, 5}, {0x4000EE98, 0, 0, 6}, {0x4000EE9C, 0, 0, 7},
    {0x4000EEC0, 0, 0, 8}, {0xA000A80C, 0, 0xA4C0, 9},
};
const unsigned int KOVU_RESTORE[] = {0x4000EE80, 0x4000EE84, 0x4000EE88, 0x4000EE8C, 0x4000EE90,
                                     0x4000EE94, 0x4000EE98, 0x4000EE9C, 0x4000EEC0, 0xA000A80C};

const ClockRow TARVEX2_ROWS[] = {
    {0x4000EEA0, 0, 0, 0}, {0x4000EEA4, 0, 0, 1}, {0x4000EEA8, 0, 0, 2}, {0x4000EEAC, 0, 0, 3},
    {0x4000EEB0, 0, 0, 4}, {0x4000EEB4, 0, 0, 5}, {0x4000EEB8, 0, 0, 6}, {0x4000EEBC, 0, 0, 7},
    {0x4000A80C, 0, 0xA4C0, 8},
};
const unsigned int TARVEX2_RESTORE[] = {0x4000EEA0, 0x4000EEA4, 0x4000EEA8, 0x4000EEAC, 0x4000EEB0,
                                        0x4000EEB4, 0x4000EEB8, 0x4000EEBC, 0x4000A80C};

const FamilyProfile TARVEX = {"Tarvex", TARVEX_ROWS, count(TARVEX_ROWS), TARVEX_RESTORE, count(TARVEX_RESTORE),
                              true, 0xA0016400, 0xA0016158};
const FamilyProfile KOVU = {"Kovu", KOVU_ROWS, count(KOVU_ROWS), KOVU_RESTORE, count(KOVU_RESTORE),
                            true, 0xA0016400, 0xA0016158};
const FamilyProfile ZENTA = {"Zenta", nullptr, 0, nullptr, 0, false, 0, 0};
const FamilyProfile TARVEX2 = {"TarvexII", TARVEX2_ROWS, count(TARVEX2_ROWS), TARVEX2_RESTORE,
                               count(TARVEX2_RESTORE), true, 0x40016400, 0x40016158};

static_assert(count(KOVU_RESTORE) <= MAX_SAVED, "saved slots");

}  // namespace

const FamilyProfile* findFamilyProfile(unsigned int productType)
{
    switch (productType) {
    case CHIP_TARVEX:
        return &TARVEX;
    case CHIP_KOVU:
        return &KOVU;
    case CHIP_ZENTA:
        return &ZENTA;
    case CHIP_TARVEX2:
    case CHIP_TARVEX2BT:
        return &TARVEX2;
    default:
        return nullptr;
    }
}

}  // namespace efuse
