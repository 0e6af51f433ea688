// The simulated chip: the device side of the boot-loader command protocol.
// One request frame in, the reply bytes out. Doors (in-process link, pty
// program, stand-in probe library) carry the bytes; this class holds the chip.
//
// Rules of the model worth knowing from the host side:
// - A request that is not one whole frame ('Z' 'V', N + 8 bytes) gets no reply;
//   a wrong byte sum or a payload beyond the chip's buffer gets status 2, an
//   unknown code (or one the ROM of a stub family does not serve) status 3,
//   a refused request status 0. Replies fit the reply room the host passes.
// - Flash starts erased (0xFF), configuration area included. A program session
//   erases each 4 KB sector the first time it writes into it; programming only
//   clears bits. Program end with the right byte sum closes a firmware session
//   by entering its record in the first free table entry and making it the
//   boot information. The loader refuses a load address off a 4 KB boundary,
//   inside the configuration area, past the flash end, or a full table.
// - Configuration-area reads echo 0x10 in security mode, 0x00 otherwise.
// - 0x02 is never answered: with 24 bytes, or with valid boot information, the
//   chip runs a firmware and ignores frames until pinReset().
// - Families 2, 4, 5 start in ROM and need RAM power, a stub in RAM and a jump
//   (or enterStub()) before they serve flash, eFuse, NVDS and the rest.
// Not locked: one door drives a chip at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "chip/frame.h"
#include "chip/profile.h"

namespace sim {

// Command codes the chip answers.
enum Code : uint16_t {
  kIspHandshake = 0x00,
  kGetInfo = 0x01,
  kReset = 0x02,
  kRamWrite = 0x11,
  kRamRead = 0x12,
  kFlashRead = 0x21,
  kFlashErase = 0x22,
  kProgramStart = 0x23,
  kProgramData = 0x24,
  kProgramEnd = 0x25,
  kSystemConfig = 0x27,
  kNvds = 0x28,
  kEfuse = 0x29,
  kExtFlashConfig = 0x2A,
  kFlashId = 0x2B,
  kRegister = 0x2C,
  kRecovery = 0x2E,
  kJump = 0x2F,
  kOtp = 0x31,
  kBtFlash = 0x501,
};

// Status byte of a reply. The host treats everything but 1 (and 4 for getInfo) as failure.
enum Status : uint8_t {
  kStatusFailed = 0x00,       // request understood and refused
  kStatusOk = 0x01,
  kStatusBadFrame = 0x02,     // byte sum wrong or request too long for the chip's buffer
  kStatusUnsupported = 0x03,  // unknown code, or not served in the current mode
};

constexpr std::size_t kScaSize = 8192;
constexpr std::size_t kSectorSize = 4096;
constexpr uint32_t kImageTableOffset = 64;
constexpr std::size_t kImageEntrySize = 40;
constexpr int kImageEntries = 10;
constexpr std::size_t kBootInfoSize = 24;
constexpr std::size_t kEfuseSize = 512;
constexpr uint32_t kEfuseEncModeOffset = 0x152;
constexpr uint8_t kScaEchoNormal = 0x00;
constexpr uint8_t kScaEchoSecure = 0x10;
constexpr uint16_t kImagePattern = 0x565A;  // "ZV"
constexpr uint32_t kDfuReadyValue = 0x577F7F75;

// Boot information at the flash start.
struct BootInfo {
  uint32_t binSize = 0;
  uint32_t checkSum = 0;
  uint32_t loadAddr = 0;
  uint32_t runAddr = 0;
  uint32_t spiAccessMode = 0;
  uint32_t bootConfig = 0;

  static BootInfo fromBytes(const uint8_t* p);
  std::array<uint8_t, kBootInfoSize> toBytes() const;
};

// One 40-byte entry of the image table (and the first 40 bytes of a trailer):
// pattern, version, the six boot-information words, a 12-byte comment.
struct ImageRecord {
  uint16_t pattern = 0;
  uint16_t version = 0;
  BootInfo boot;
  std::array<uint8_t, 12> comment{};

  bool inUse() const { return pattern == kImagePattern; }
  static ImageRecord fromBytes(const uint8_t* p);
  std::array<uint8_t, kImageEntrySize> toBytes() const;
};

enum class FaultKind {
  WrongStatus,      // the chip refuses: nothing is done, status = value (default 0);
                    // the handshake answers in its own layout, echo included
  BadSum,           // reply byte sum off by one
  WrongCode,        // reply carries code + 1 (sum consistent)
  LengthField,      // reply N one more than the payload it carries (sum over what is sent)
  LengthEcho,       // the length echo inside the reply payload one more than asked
  NoReply,          // the chip acts, its reply is lost
  LateReply,        // intact reply, Reply::delayMs = value (default 7000)
  SplitReply,       // intact reply in value pieces (default 2), Reply::pieces
  Noise,            // value stray bytes (default 3) before the reply
  OversizedLength,  // well-formed reply with N = value (default 2001), status 1
  WrongEcho,        // handshake: the echoed text comes back in lower case
  ShortReply,       // only the first value bytes of the reply (default all but the last)
  MissingData,      // a whole frame with its echoes intact, but its data cut: the last
                    // value data bytes left out (0 = all of them); replies without data unchanged
  StatusOnly,       // a whole frame holding the status byte alone (N = 1): what a boot
                    // loader may send where the host looks only at the status
};

// Applies to the occurrence-th request of `code` (counting from 1); 0 = every one.
struct Fault {
  uint16_t code = 0;
  unsigned occurrence = 0;
  FaultKind kind = FaultKind::NoReply;
  uint32_t value = 0;
};

// A reply as the chip puts it on the line. A door applies delayMs through its
// sleeper and hands the bytes over in the given pieces (empty = one piece).
struct Reply {
  std::vector<uint8_t> bytes;
  uint32_t delayMs = 0;
  std::vector<std::size_t> pieces;
};

class Chip {
 public:
  enum class Mode {
    Rom,          // ROM boot loader (after power-on or a reset pin pulse)
    Stub,         // a DFU stub runs from RAM
    Application,  // a firmware runs; frames are not answered
  };

  // 0 Tarvex, 1 Kovu, 2 Zenta, 4 TarvexII, 5 TarvexIIbt. Any other value
  // gives a chip that never answers.
  explicit Chip(int productType);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // One complete request frame in, the reply bytes out; empty = the chip stays silent.
  std::vector<uint8_t> handle(const std::vector<uint8_t>& request);
  // The same, with the line timing a door has to apply.
  Reply respond(const std::vector<uint8_t>& request);

  const Profile* profile() const;  // null for an unknown product type
  int productType() const;

  // --- modes ---
  Mode mode() const;
  void pinReset();   // reset pin (RTS pulse, probe reset): back to ROM, registers and power reset
  void enterStub();  // as if a DFU stub had been started (for doors and tests)
  // A stub started by a probe: serves frames; sets its ready word only when ready.
  void startStub(bool ready);
  // Local core reset (the probe's reset request through the core's registers):
  // back to ROM code, peripherals and power untouched.
  void coreReset();
  // The ROM runs from its reset vector (a probe resumes the core after a
  // reset): it powers the RAM before it looks for anything to boot.
  void romBoot();
  // A program loaded into RAM runs: frames are no longer answered.
  void runRamImage();
  // RAM written by a debugger, powered or not; false outside RAM.
  bool loadRam(uint32_t address, const uint8_t* data, std::size_t n);
  unsigned resetCount() const;  // 0x02 frames obeyed
  // The 24 bytes of the last reset-and-run request (empty after a plain reset).
  const std::vector<uint8_t>& lastRunRequest() const;

  // --- internal flash (index 0 = profile()->flashBase) ---
  std::vector<uint8_t>& flash();
  const std::vector<uint8_t>& flash() const;
  std::vector<uint8_t> readFlash(uint32_t address, std::size_t n) const;  // 0xFF outside
  void writeFlash(uint32_t address, const std::vector<uint8_t>& bytes);  // plain overwrite

  // --- system configuration area ---
  BootInfo bootInfo() const;
  void setBootInfo(const BootInfo& info);
  ImageRecord imageEntry(int index) const;
  void setImageEntry(int index, const ImageRecord& record);
  void setSecurityMode(bool on);  // force the security echo
  bool securityMode() const;      // forced, or eFuse encryption mode non-zero
  void setInfoStatus(uint8_t status);  // status byte of 0x01 (1 or 4)

  // --- external flash and the Bluetooth core ---
  bool externalConfigured() const;
  const std::vector<uint8_t>& externalConfig() const;  // the 20 bytes accepted last
  std::vector<uint8_t>& externalFlash();
  std::vector<uint8_t>& btFlash();  // empty unless the family has a Bluetooth core
  bool btInRom() const;
  std::array<uint8_t, 3> btPowerPin() const;  // type, pin, level of the last go-to-ROM

  // --- eFuse, OTP, NVDS ---
  std::array<uint8_t, kEfuseSize>& efuse();
  std::vector<uint8_t>& otp();
  // NVDS records live in flash, in the area the last configuration named:
  // an 8-byte header, then u16 tag, u16 length, value, ended by tag 0xFFFF.
  // Erasing or overwriting the area loses them, as on a chip.
  std::map<uint16_t, std::vector<uint8_t>> nvds() const;
  bool nvdsConfigured() const;
  uint32_t nvdsStart() const;
  uint16_t nvdsPageSize() const;

  // --- chip memory: RAM, flash (read only), eFuse map, registers ---
  bool readWord(uint32_t address, uint32_t& value);
  bool writeWord(uint32_t address, uint32_t value);
  bool readMemory(uint32_t address, uint8_t* out, std::size_t n);
  bool writeMemory(uint32_t address, const uint8_t* data, std::size_t n);
  bool ramPowered() const;
  bool efuseClockOpen() const;
  unsigned crcEngineRuns() const;
  // Loads of the data key (the load register written after the engine finished).
  unsigned keyLoads() const;
  // Busy status reads before the eFuse CRC engine (key engine) reports done:
  // 0 = done at the first read (the default), kNever = it hangs.
  static constexpr unsigned kNever = ~0u;
  void setCrcEngineDelay(unsigned statusReads);
  void setKeyEngineDelay(unsigned statusReads);

  // Counts the requests that may have changed flash, eFuse or OTP, so that a
  // door can save the chip when it moves.
  uint64_t persistentChanges() const;

  // --- fault injection and what reached the chip ---
  void addFault(const Fault& fault);
  void clearFaults();
  unsigned requestCount(uint16_t code) const;  // parsed frames of that code
  // Every parsed frame is kept, in order, only while recording is on (off
  // when made): a long-running door must not grow with its traffic.
  void recordRequests(bool on);
  const std::vector<Frame>& requests() const;
  void clearRequests();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// CRC the eFuse engine computes (and the key image carries): MSB-first
// polynomial 0x04C11DB7 over 16-bit little-endian units fed high byte first,
// no reflection, no final inversion.
uint32_t efuseCrc(uint32_t crc, const uint8_t* data, std::size_t n);
// Reflected CRC-32 (0xEDB88320) without final inversion, as the Bluetooth core checks.
uint32_t btCrc(uint32_t crc, const uint8_t* data, std::size_t n);

}  // namespace sim
