// Inside of the simulated chip, shared by its source files.
#pragma once

#include <set>

#include "chip/chip.h"

namespace sim {

// A program session opened by 0x23 and closed by 0x25.
struct Session {
  enum class Kind { None, Firmware, Internal, External };
  Kind kind = Kind::None;
  ImageRecord record;
  uint64_t start = 0;  // chip address (internal) or external offset
  uint64_t end = 0;    // one past the last byte the session may write
  uint32_t sum = 0;
  uint64_t bytes = 0;
  std::set<uint64_t> erased;  // sectors the session has erased before its first write
};

struct BtSession {
  bool open = false;
  uint32_t start = 0;
  uint32_t size = 0;
  std::set<uint64_t> erased;
};

// What a command handler hands back; payload[0] is the status byte.
struct Answer {
  bool silent = false;
  std::vector<uint8_t> payload;
  uint32_t delayMs = 0;
  int echoOffset = -1;  // where a u16 length echo sits in the payload, if any
  int dataAt = -1;      // where the data asked for begins (after status and echoes), if any
};

struct Chip::State {
  const Profile* p = nullptr;
  Mode mode = Mode::Rom;

  std::vector<uint8_t> flash;
  std::vector<uint8_t> ext;
  std::vector<uint8_t> bt;
  std::vector<uint8_t> otp;
  std::array<uint8_t, kEfuseSize> efuse{};
  std::vector<std::vector<uint8_t>> ram;  // one per profile RAM window
  std::map<uint32_t, uint32_t> regs;

  bool forcedSecure = false;
  uint8_t infoStatus = kStatusOk;
  bool powered = false;

  bool extConfigured = false;
  std::vector<uint8_t> extConfig;

  bool btRom = false;
  std::array<uint8_t, 3> btPin{};
  BtSession btSession;

  bool nvdsConfigured = false;
  uint32_t nvdsStart = 0;
  uint16_t nvdsPage = 0;

  Session session;
  unsigned resets = 0;
  uint64_t changes = 0;
  std::vector<uint8_t> lastRun;
  unsigned crcRuns = 0;
  unsigned keyLoads = 0;
  unsigned crcDelay = 0;
  unsigned keyDelay = 0;
  bool crcBusy = false;
  unsigned crcPending = 0;  // status reads left before the engine finishes
  uint32_t crcResult = 0;
  bool keyBusy = false;
  unsigned keyPending = 0;
  bool keyReady = false;  // the engine finished since its last start and load

  std::vector<Fault> faults;
  std::map<uint16_t, unsigned> counts;
  bool recording = false;
  std::vector<Frame> log;

  // Volatile state back to power-on values (RAM content survives a reset).
  void resetVolatile();
  bool bootInfoPresent() const;
  int freeImageEntry() const;
  bool isSecure() const;

  // Memory map.
  uint8_t* ramAt(uint32_t address, std::size_t n);
  bool inFlash(uint64_t address, uint64_t n) const;
  bool inRegisters(uint32_t address) const;
  bool inReadOnly(uint32_t address) const;
  bool efuseClockOpen() const;
  bool readWord(uint32_t address, uint32_t& value);
  bool writeWord(uint32_t address, uint32_t value);
  void runCrcEngine();
  uint32_t pollEngines(uint32_t address, uint32_t value);

  // NVDS records in the flash area from nvdsStart.
  std::size_t nvdsAreaSize() const;
  std::map<uint16_t, std::vector<uint8_t>> nvdsRecords() const;
  bool nvdsSave(const std::map<uint16_t, std::vector<uint8_t>>& records);

  Answer dispatch(const Frame& f);
  Answer getInfo(const std::vector<uint8_t>& p);
  Answer reset(const std::vector<uint8_t>& p);
  Answer ramWrite(const std::vector<uint8_t>& p);
  Answer ramRead(const std::vector<uint8_t>& p);
  Answer flashRead(const std::vector<uint8_t>& p);
  Answer flashErase(const std::vector<uint8_t>& p);
  Answer programStart(const std::vector<uint8_t>& p);
  Answer programData(const std::vector<uint8_t>& p);
  Answer programEnd(const std::vector<uint8_t>& p);
  Answer systemConfig(const std::vector<uint8_t>& p);
  Answer nvdsCommand(const std::vector<uint8_t>& p);
  Answer efuseCommand(const std::vector<uint8_t>& p);
  Answer extFlashConfig(const std::vector<uint8_t>& p);
  Answer flashId(const std::vector<uint8_t>& p);
  Answer registerCommand(const std::vector<uint8_t>& p);
  Answer recovery(const std::vector<uint8_t>& p);
  Answer jump(const std::vector<uint8_t>& p);
  Answer otpCommand(const std::vector<uint8_t>& p);
  Answer btCommand(const std::vector<uint8_t>& p);

  void programFlash(std::vector<uint8_t>& mem, uint64_t offset, const uint8_t* data,
                    std::size_t n, std::set<uint64_t>& erased);
};

}  // namespace sim
