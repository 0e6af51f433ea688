#include "chip/profile.h"

namespace sim {
namespace {

// Read clock: two gates off, the clock enable and the eFuse clock bit on.
const ClockCondition kTarvexClock[] = {
    {0xA000E2A4, 0x00000001, 0x00000000},
    {0xA000E2AC, 0x03000000, 0x01000000},
    {0xA000E2A0, 0x00000001, 0x00000001},
    {0xA000C514, 0x00000400, 0x00000400},
};
const RegisterInit kTarvexRegs[] = {
    {0xA000C504, 0x00150003},  // flash access speed
    {0xA000E2A4, 0x00000001},
    {0xA000E2AC, 0x02000000},
};

// Read clock: eight (Kovu nine) gate words cleared and the clock divider word set.
const ClockCondition kKovuClock[] = {
    {0x4000EE80, 0xFFFFFFFF, 0}, {0x4000EE84, 0xFFFFFFFF, 0}, {0x4000EE88, 0xFFFFFFFF, 0},
    {0x4000EE8C, 0xFFFFFFFF, 0}, {0x4000EE90, 0xFFFFFFFF, 0}, {0x4000EE94, 0xFFFFFFFF, 0},
    {0x4000EE98, 0xFFFFFFFF, 0}, {0x4000EE9C, 0xFFFFFFFF, 0}, {0x4000EEC0, 0xFFFFFFFF, 0},
    {0xA000A80C, 0xFFFFFFFF, 0xA4C0},
};
const RegisterInit kKovuRegs[] = {
    {0x4000EE80, 0xFFFF}, {0x4000EE84, 0xFFFF}, {0x4000EE88, 0xFFFF}, {0x4000EE8C, 0xFFFF},
    {0x4000EE90, 0xFFFF}, {0x4000EE94, 0xFFFF}, {0x4000EE98, 0xFFFF}, {0x4000EE9C, 0xFFFF},
    {0x4000EEC0, 0xFFFF}, {0xA000A80C, 0xA400},
};

const ClockCondition kTarvex2Clock[] = {
    {0x4000EEA0, 0xFFFFFFFF, 0}, {0x4000EEA4, 0xFFFFFFFF, 0}, {0x4000EEA8, 0xFFFFFFFF, 0},
    {0x4000EEAC, 0xFFFFFFFF, 0}, {0x4000EEB0, 0xFFFFFFFF, 0}, {0x4000EEB4, 0xFFFFFFFF, 0},
    {0x4000EEB8, 0xFFFFFFFF, 0}, {0x4000EEBC, 0xFFFFFFFF, 0}, {0x4000A80C, 0xFFFFFFFF, 0xA4C0},
};
const RegisterInit kTarvex2Regs[] = {
    {0x4000EEA0, 0xFFFF}, {0x4000EEA4, 0xFFFF}, {0x4000EEA8, 0xFFFF}, {0x4000EEAC, 0xFFFF},
    {0x4000EEB0, 0xFFFF}, {0x4000EEB4, 0xFFFF}, {0x4000EEB8, 0xFFFF}, {0x4000EEBC, 0xFFFF},
    {0x4000A80C, 0xA400},
};

template <typename T, std::size_t N>
constexpr std::size_t count(const T (&)[N]) {
  return N;
}

constexpr uint32_t kMiB = 1024 * 1024;

constexpr Profile kTarvex2 = {
    4, "TarvexII", 0x00200000, kMiB, 0x5A4014, 0x5A6016, 4 * kMiB, 8000, 0, true, 2000000,
    0x45004, 0xCA0F33C7, 0x0402,
    {{0x20000000, 0x40000}, {0x00100000, 0x40000}, {0, 0}}, 2,
    true, 0x4000A488, 0x4000A48C, 0x4000A490,
    0x40016000, 0x40016400, kTarvex2Clock, count(kTarvex2Clock),
    kTarvex2Regs, count(kTarvex2Regs),
    0x20002B80, 0x20002B90, 2048};

// The same main chip with a separate Bluetooth core beside it.
constexpr Profile withBtCore(Profile p, int productType, const char* name, uint32_t btFlashSize) {
  p.productType = productType;
  p.name = name;
  p.btFlashSize = btFlashSize;
  return p;
}

const Profile kProfiles[] = {
    {0, "Tarvex", 0x01000000, kMiB, 0x5A4014, 0x5A6016, 4 * kMiB, 8000, 0, false, 0,
     0x45004, 0xB88, 0x0107,
     {{0x00800000, 0x40000}, {0x30000000, 0x40000}, {0, 0}}, 2,
     false, 0x4000A488, 0x4000A48C, 0x4000A490,
     0xA0016000, 0xA0016400, kTarvexClock, count(kTarvexClock),
     kTarvexRegs, count(kTarvexRegs),
     0x30006000, 0x30006010, 2048},
    {1, "Kovu", 0x00200000, kMiB, 0x5A4014, 0x5A6016, 4 * kMiB, 8000, 0, false, 0,
     0x45004, 0xF83A64D9, 0x0203,
     {{0x20000000, 0x80000}, {0x00100000, 0x80000}, {0x30000000, 0x10000}}, 3,
     true, 0xA000A488, 0xA000A48C, 0xA000A490,
     0xA0016000, 0xA0016400, kKovuClock, count(kKovuClock),
     kKovuRegs, count(kKovuRegs),
     0x30006000, 0x20006010, 2048},
    {2, "Zenta", 0x00200000, kMiB, 0x5A4014, 0x5A6016, 4 * kMiB, 8000, 0, true, 921600,
     0x204, 0x354083, 0x0301,
     {{0x20000000, 0x10000}, {0x00100000, 0x10000}, {0, 0}}, 2,
     true, 0x4000A488, 0x4000A48C, 0x4000A490,
     0xA0016000, 0, nullptr, 0,
     nullptr, 0,
     0x20002420, 0x20002430, 2048},
    kTarvex2,
    withBtCore(kTarvex2, 5, "TarvexIIbt", 512 * 1024),
};

}  // namespace

const Profile* findProfile(int productType) {
  for (const Profile& p : kProfiles)
    if (p.productType == productType) return &p;
  return nullptr;
}

}  // namespace sim
