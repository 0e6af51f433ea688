/*
 * Holds one constant Profile row per chip family and finds a row by product type. Each row points
 * at its own clock-condition and register-init arrays, with counts taken from the array sizes at
 * compile time. The rows share the region constants for the ROM, the system area and the register
 * blocks. The product-type 5 row is derived from the product-type 4 row by withBtCore, which
 * changes only the type, name and Bluetooth flash size. Rows and arrays are static, so
 * findProfile's pointers stay valid for the life of the program.
 */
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
// Two of these power-up values hit the clock conditions above and fail them. 0xA000E2A4 starts at
// 1 where the condition wants bit 0 clear. 0xA000E2AC starts at 0x02000000 where the masked value
// must be 0x01000000. So the read clock starts closed until the host changes both.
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
// Each gate word powers up as 0xFFFF, which fails its condition that all 32 bits be clear. The
// divider word starts at 0xA400 rather than 0xA4C0. So the read clock starts closed.
const RegisterInit kKovuRegs[] = {
    {0x4000EE80, 0xFFFF}, {0x4000EE84, 0xFFFF}, {0x4000EE88, 0xFFFF}, {0x4000EE8C, 0xFFFF},
    {0x4000EE90, 0xFFFF}, {0x4000EE94, 0xFFFF}, {0x4000EE98, 0xFFFF}, {0x4000EE9C, 0xFFFF},
    {0x4000EEC0, 0xFFFF}, {0xA000A80C, 0xA400},
};

// Same pattern as the product-type 1 arrays, with eight gate words from 0x4000EEA0 and the divider
// word at 0x4000A80C in the low peripheral block.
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

// Element count of a built-in array, usable in constant initialisers, so clockCount and
// registerCount follow the array lengths.
template <typename T, std::size_t N>
constexpr std::size_t count(const T (&)[N]) {
  return N;
}

constexpr uint32_t kMiB = 1024 * 1024;

// The identification word lies in the boot ROM at the bottom of the map.
constexpr Region kRom = {0x00000000, 0x00080000};
// Families whose flash is not at 0x01000000 still answer reads there.
constexpr Region kSystemArea = {0x01000000, 0x00100000};
// Every core's system control space: interrupt controller, system control
// block (vector table offset, reset request), debug control.
constexpr Region kCoreRegisters = {0xE000E000, 0x00001000};
// The peripheral blocks: clocks, power, key engine, eFuse controller and CRC engine.
constexpr Region kLowPeripherals = {0x40000000, 0x00020000};
// Same 128 KB size as the low block, but at 0xA0000000.
constexpr Region kHighPeripherals = {0xA0000000, 0x00020000};

// Named apart from the table so that both its own table entry and the derived product-type 5 entry
// copy it. Unlike the other rows, its eFuse map and CRC engine sit in the low peripheral block.
constexpr Profile kTarvex2 = {
    .productType = 4,
    .name = "TarvexII",
    .flashBase = 0x00200000,
    .flashSize = kMiB,
    .flashId = 0x5A4014,
    .extFlashId = 0x5A6016,
    .extFlashSize = 4 * kMiB,
    .extEraseMs = 8000,
    .btFlashSize = 0,
    .needsStub = true,
    .stubBaud = 2000000,
    .idAddress = 0x45004,
    .idValue = 0xCA0F33C7,
    .romVersion = 0x0402,
    .ram = {{0x20000000, 0x40000}, {0x00100000, 0x40000}, {0, 0}},
    .ramCount = 2,
    .readOnly = {kRom, kSystemArea},
    .readOnlyCount = 2,
    .registerBlocks = {kCoreRegisters, kLowPeripherals, kHighPeripherals},
    .registerBlockCount = 3,
    .ramNeedsPower = true,
    .pwrWakeup = 0x4000A488,
    .pwrWakeup1 = 0x4000A48C,
    .pwrApply = 0x4000A490,
    .efuseMapBase = 0x40016000,
    .crcEngineBase = 0x40016400,
    .clock = kTarvex2Clock,
    .clockCount = count(kTarvex2Clock),
    .registers = kTarvex2Regs,
    .registerCount = count(kTarvex2Regs),
    .mailboxBase = 0x20002B80,
    .readyWord = 0x20002B90,
    .otpSize = 2048,
};

// The same main chip with a separate Bluetooth core beside it.
constexpr Profile withBtCore(Profile p, int productType, const char* name, uint32_t btFlashSize) {
  // p is a copy, so kTarvex2 is untouched. Every other field, including the clock and register
  // array pointers, stays the same as the base row's.
  p.productType = productType;
  p.name = name;
  p.btFlashSize = btFlashSize;
  return p;
}

// findProfile scans for productType, so the order of rows does not matter. No row has type 3. Rows
// with readOnlyCount 1 leave the second read-only slot as an empty region. The product-type 2 row
// has no clock conditions, no register inits and no CRC engine: null pointers, zero counts and
// base 0.
const Profile kProfiles[] = {
    {
        .productType = 0,
        .name = "Tarvex",
        .flashBase = 0x01000000,
        .flashSize = kMiB,
        .flashId = 0x5A4014,
        .extFlashId = 0x5A6016,
        .extFlashSize = 4 * kMiB,
        .extEraseMs = 8000,
        .btFlashSize = 0,
        .needsStub = false,
        .stubBaud = 0,
        .idAddress = 0x45004,
        .idValue = 0xB88,
        .romVersion = 0x0107,
        .ram = {{0x00800000, 0x40000}, {0x30000000, 0x40000}, {0, 0}},
        .ramCount = 2,
        .readOnly = {kRom, {0, 0}},
        .readOnlyCount = 1,
        .registerBlocks = {kCoreRegisters, kLowPeripherals, kHighPeripherals},
        .registerBlockCount = 3,
        .ramNeedsPower = false,
        .pwrWakeup = 0x4000A488,
        .pwrWakeup1 = 0x4000A48C,
        .pwrApply = 0x4000A490,
        .efuseMapBase = 0xA0016000,
        .crcEngineBase = 0xA0016400,
        .clock = kTarvexClock,
        .clockCount = count(kTarvexClock),
        .registers = kTarvexRegs,
        .registerCount = count(kTarvexRegs),
        .mailboxBase = 0x30006000,
        .readyWord = 0x30006010,
        .otpSize = 2048,
    },
    {
        .productType = 1,
        .name = "Kovu",
        .flashBase = 0x00200000,
        .flashSize = kMiB,
        .flashId = 0x5A4014,
        .extFlashId = 0x5A6016,
        .extFlashSize = 4 * kMiB,
        .extEraseMs = 8000,
        .btFlashSize = 0,
        .needsStub = false,
        .stubBaud = 0,
        .idAddress = 0x45004,
        .idValue = 0xF83A64D9,
        .romVersion = 0x0203,
        .ram = {{0x20000000, 0x80000}, {0x00100000, 0x80000}, {0x30000000, 0x10000}},
        .ramCount = 3,
        .readOnly = {kRom, kSystemArea},
        .readOnlyCount = 2,
        .registerBlocks = {kCoreRegisters, kLowPeripherals, kHighPeripherals},
        .registerBlockCount = 3,
        .ramNeedsPower = true,
        .pwrWakeup = 0xA000A488,
        .pwrWakeup1 = 0xA000A48C,
        .pwrApply = 0xA000A490,
        .efuseMapBase = 0xA0016000,
        .crcEngineBase = 0xA0016400,
        .clock = kKovuClock,
        .clockCount = count(kKovuClock),
        .registers = kKovuRegs,
        .registerCount = count(kKovuRegs),
        .mailboxBase = 0x30006000,
        .readyWord = 0x20006010,
        .otpSize = 2048,
    },
    {
        .productType = 2,
        .name = "Zenta",
        .flashBase = 0x00200000,
        .flashSize = kMiB,
        .flashId = 0x5A4014,
        .extFlashId = 0x5A6016,
        .extFlashSize = 4 * kMiB,
        .extEraseMs = 8000,
        .btFlashSize = 0,
        .needsStub = true,
        .stubBaud = 921600,
        .idAddress = 0x204,
        .idValue = 0x354083,
        .romVersion = 0x0301,
        .ram = {{0x20000000, 0x10000}, {0x00100000, 0x10000}, {0, 0}},
        .ramCount = 2,
        .readOnly = {kRom, kSystemArea},
        .readOnlyCount = 2,
        .registerBlocks = {kCoreRegisters, kLowPeripherals, kHighPeripherals},
        .registerBlockCount = 3,
        .ramNeedsPower = true,
        .pwrWakeup = 0x4000A488,
        .pwrWakeup1 = 0x4000A48C,
        .pwrApply = 0x4000A490,
        .efuseMapBase = 0xA0016000,
        .crcEngineBase = 0,
        .clock = nullptr,
        .clockCount = 0,
        .registers = nullptr,
        .registerCount = 0,
        .mailboxBase = 0x20002420,
        .readyWord = 0x20002430,
        .otpSize = 2048,
    },
    kTarvex2,
    withBtCore(kTarvex2, 5, "TarvexIIbt", 512 * 1024),
};

}  // namespace

// Linear scan over the rows; the first match is returned, so a repeated productType would hide any
// later row.
const Profile* findProfile(int productType) {
  for (const Profile& p : kProfiles)
    if (p.productType == productType) return &p;
  // Any type without a row, such as 3 or a negative value, gives null, which callers must check.
  return nullptr;
}

}  // namespace sim
