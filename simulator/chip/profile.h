// What differs between the chip families: one table row per family.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A stretch of the chip's address space.
struct Region {
  uint32_t start = 0;
  uint32_t size = 0;

  bool holds(uint64_t address, uint64_t n) const {
    return address >= start && address + n <= uint64_t{start} + size;
  }
};
using RamWindow = Region;

// A register the chip powers up with a value other than 0.
struct RegisterInit {
  uint32_t address;
  uint32_t value;
};

// The eFuse read clock counts as open while every register satisfies (value & mask) == open.
struct ClockCondition {
  uint32_t address;
  uint32_t mask;
  uint32_t open;
};

struct Profile {
  int productType;
  const char* name;

  // Internal flash window; the first 8 KB are the system configuration area.
  uint32_t flashBase;
  uint32_t flashSize;
  uint32_t flashId;

  // External SPI/QSPI flash, addressed from 0, reachable after its configuration.
  uint32_t extFlashId;
  uint32_t extFlashSize;
  uint32_t extEraseMs;  // whole-chip erase time, beyond the ordinary reply wait

  uint32_t btFlashSize;  // flash of the separate Bluetooth core; 0 = none

  bool needsStub;     // its ROM serves only handshake, recovery, registers, RAM and jump
  uint32_t stubBaud;  // rate the serial stub answers at; 0 = no serial stub

  // Identification word: where the host looks for it and what it holds.
  uint32_t idAddress;
  uint32_t idValue;
  uint32_t romVersion;

  RamWindow ram[3];
  std::size_t ramCount;

  // The rest of the memory map. Read-only memory (the ROM, and where the
  // flash lies elsewhere the system area at 0x01000000, which a probe reads to
  // see that a target is there) reads as 0 but for the identification word; a
  // write to it faults. Registers exist only inside the register blocks; any
  // access outside RAM, flash, eFuse, read-only memory and these blocks is a
  // bus fault.
  Region readOnly[2];
  std::size_t readOnlyCount;
  Region registerBlocks[3];
  std::size_t registerBlockCount;

  // RAM accepts writes only after the power set-up (wake-up words, then bit 0 of apply).
  bool ramNeedsPower;
  uint32_t pwrWakeup;
  uint32_t pwrWakeup1;
  uint32_t pwrApply;

  // eFuse as chip memory (words from this base) and its CRC engine; 0 = none.
  uint32_t efuseMapBase;
  uint32_t crcEngineBase;
  const ClockCondition* clock;
  std::size_t clockCount;

  const RegisterInit* registers;
  std::size_t registerCount;

  // J-Link mailbox of the stub and its ready word.
  uint32_t mailboxBase;
  uint32_t readyWord;

  uint32_t otpSize;
};

// The row of a product type (0, 1, 2, 4, 5); null for any other value.
const Profile* findProfile(int productType);

}  // namespace sim
