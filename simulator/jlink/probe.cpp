// The stand-in probe library: probes on USB, one SWD target (the simulated
// chip), its core and memory, file download, and the DFU stub that serves the
// RAM mailbox once the core resumes at a downloaded stub's entry.
#include "jlink/probestate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "chip/chip.h"
#include "stubs/stubformat.h"

namespace simprobe {

namespace {

// Bit 0 here turns on vector catch, which makes a requested reset leave the core halted.
constexpr uint32_t kDemcr = 0xE000EDFC;  // debug exception and monitor control
constexpr uint32_t kAircr = 0xE000ED0C;  // application interrupt and reset control
constexpr uint32_t kAircrKey = 0x05FA0000;
// Bit 2 leads to a pin reset of the chip and bit 0 to a core reset; the key in the top half must
// match as well.
constexpr uint32_t kAircrResets = 0x5;  // local core reset or system reset request
// The same four bytes mark both a pending request and a posted reply.
constexpr uint8_t kMagic[4] = {'K', 'L', 'E', 'V'};
// These are offsets from the profile's mailbox base. Lengths are 16-bit little-endian, and request
// and reply share the frame area.
constexpr uint32_t kReqMagic = 0x00;
constexpr uint32_t kReqLength = 0x04;
constexpr uint32_t kRspMagic = 0x10;
constexpr uint32_t kRspLength = 0x14;
constexpr uint32_t kFrameArea = 0x20;

}  // namespace

// Tests two half-open ranges in 64 bits so an end past 4 GiB does not wrap. For a=0xFFFFFFFC, n=8
// against b=0, m=4, a < b+m fails, so they do not overlap.
bool overlaps(uint32_t a, uint64_t n, uint32_t b, uint64_t m) {
  return n > 0 && m > 0 && uint64_t{a} < uint64_t{b} + m && uint64_t{b} < uint64_t{a} + n;
}

// This one object is built on first use and destroyed at program exit, which is when the
// destructor saves a probe still left open.
ProbeState& state() {
  static ProbeState s;
  return s;
}

ProbeState::~ProbeState() {
  // A program that ends without closing the probe still leaves its chip behind.
  if (open) saveState();
}

// Runs only once. An unset or empty variable gives the default Scenario.
void ProbeState::ensureConfigured() {
  if (configured) return;
  configured = true;
  const char* path = std::getenv(kScenarioVariable);
  if (!path || !*path) {
    apply(Scenario{});
    return;
  }
  std::string why;
  if (loadScenarioFile(path, &why)) return;
  // A run that named its chip must not go on with one it did not ask for: no
  // probe is found, and the open says why.
  Scenario none;
  // Clearing the probes makes GetList find none, and family -1 leaves the chip without a profile.
  none.probes.clear();
  none.family = -1;
  apply(none);
  // This is set after apply because apply clears failure.
  failure = std::string("stand-in probe library: scenario file ") + path + " " + why;
  std::fprintf(stderr, "%s\n", failure.c_str());
}

// Replaces the chip with a new one and resets every piece of probe state, the events and the error
// handler included. It stops after that when the family has no profile.
void ProbeState::apply(const Scenario& s) {
  configured = true;
  failure.clear();
  sc = s;
  chip = std::make_unique<sim::Chip>(s.family);
  chip->recordRequests(s.record);
  open = false;
  connected = false;
  halted = false;
  selected = 0;
  opened = 0;
  regs.clear();
  breakpoints.clear();
  vectorCatch = false;
  connectFailuresLeft = s.connectFailures;
  haltResult = 0;
  haltTakesEffect = true;
  resetResult = 0;
  readFault = {0, 0};
  writeFault = {0, 0};
  replyLengthOverride = -1;
  stubs.clear();
  images.clear();
  runningImage = 0;
  atResetVector = false;
  pending.clear();
  pendingReads = 0;
  events.clear();
  handler = nullptr;
  kHz = 0;
  words.clear();
  if (!chip->profile()) return;
  // A saved chip wins over the scenario's initial contents.
  if (loadState()) return;
  if (!s.flashPath.empty()) {
    std::ifstream f(s.flashPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file longer than flash is cut to fit. A shorter one leaves the rest of flash as the new
    // chip had it.
    bytes.resize(std::min(bytes.size(), chip->flash().size()));
    std::copy(bytes.begin(), bytes.end(), chip->flash().begin());
  }
  if (!s.efuse.empty()) {
    const std::size_t n = std::min(s.efuse.size(), chip->efuse().size());
    std::copy(s.efuse.begin(), s.efuse.begin() + static_cast<std::ptrdiff_t>(n), chip->efuse().begin());
  }
}

void ProbeState::log(Event::Kind kind, uint32_t address, uint32_t value) {
  if (!sc.record) return;
  Event e{kind};
  e.address = address;
  e.value = value;
  events.push_back(std::move(e));
}

void ProbeState::note(Event&& e) {
  if (sc.record) events.push_back(std::move(e));
}

void ProbeState::errorOut(const char* text) {
  if (handler) handler(text);
}

bool ProbeState::ready() const { return open && connected && chip && chip->profile(); }

bool ProbeState::stubActive() const {
  return chip && chip->profile() && chip->mode() == sim::Chip::Mode::Stub && !halted;
}

// Plain memory is tried first; anything else is read one aligned word at a time. For address
// 0x102, the word at 0x100 shifted right by 16 gives the byte. setWord overlays come last,
// little-endian, so setWord(0x100, 0x11223344) makes a 2-byte read at 0x102 give 0x22, 0x11.
bool ProbeState::readRaw(uint32_t address, uint8_t* out, uint32_t n) {
  if (!chip->readMemory(address, out, n)) {
    // Registers answer in words; any byte of them can be read.
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = address + i;
      uint32_t word = 0;
      if (!chip->readWord(a & ~3u, word)) return false;
      out[i] = static_cast<uint8_t>(word >> (8 * (a & 3u)));
    }
  }
  for (const auto& w : words)
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t a = uint64_t{w.first} + i;
      if (a >= address && a < uint64_t{address} + n) out[a - address] = static_cast<uint8_t>(w.second >> (8 * i));
    }
  return true;
}

bool ProbeState::writeRaw(uint32_t address, const uint8_t* data, uint32_t n) {
  if (chip->writeMemory(address, data, n)) return true;
  return false;
}

// The core resumes: a downloaded stub or RAM image starts when the program
// counter is its entry (the Thumb bit either way) and the stack pointer lies
// in RAM; a core resumed from its reset vector runs the ROM, which powers the
// RAM; ROM code and a RAM image (which calls into ROM) run into the first
// breakpoint, if one is set.
void ProbeState::resume() {
  // Both sides compare with the Thumb bit set, so entry 0x20001000 matches a PC of 0x20001001. The
  // stack counts as in RAM when the word just below MSP can be read, so an MSP under 4 never does.
  halted = false;
  const uint32_t pc = regs[kRegPc] | 1u;
  uint8_t probe[4];
  const uint32_t msp = regs[kRegMsp];
  const bool stackInRam = msp >= 4 && chip->readMemory(msp - 4, probe, 4);
  // A stub is checked first. It needs its header up to the link offset to be readable and marked
  // for this product type. Once it starts, the reset-vector boot and breakpoints are skipped.
  for (const LoadedStub& s : stubs) {
    uint8_t head[simstub::kOffLink + 1];
    if ((s.entry | 1u) != pc || !chip->readMemory(s.address, head, sizeof head)) continue;
    if (!simstub::isStub(head, chip->productType()) || !stackInRam) continue;
    runningImage = 0;
    chip->startStub(!sc.stubNeverReady);
    return;
  }
  // The word at offset 4 must still equal the recorded entry, so an image that has been
  // overwritten does not start. Only the first match runs.
  for (const LoadedStub& image : images) {
    uint32_t entry = 0;
    if ((image.entry | 1u) != pc || !chip->readWord(image.address + 4, entry) || entry != image.entry ||
        !stackInRam)
      continue;
    runningImage = image.address;
    chip->runRamImage();
    break;
  }
  // resetCore sets this, and writing the PC clears it.
  if (atResetVector) {
    atResetVector = false;
    chip->romBoot();
  }
  // The core stops at the address of the first entry in breakpoints, with the PC set to it.
  if (chip->mode() != sim::Chip::Mode::Stub && !breakpoints.empty()) {
    regs[kRegPc] = breakpoints.begin()->second;
    halted = true;
  }
}

// A reset of the core through the probe: registers, the mailbox and whatever
// ran are gone; the core waits at its reset vector.
void ProbeState::resetCore() {
  // Leaves the chip alone: callers reset the chip first.
  regs.clear();
  pending.clear();
  runningImage = 0;
  atResetVector = true;
}

// The stub takes a request once its magic is in place, answers it in the
// frame area, posts length and then the reply magic, and clears the request magic.
void ProbeState::serveMailbox() {
  // Request length 0x10 0x01 at offset 4 reads as 272 bytes. The request magic is cleared before
  // handling, so the same request is not served twice. With replyOnRead above 1, the reply waits
  // in pending for beforeRead.
  if (!stubActive()) return;
  const uint32_t base = chip->profile()->mailboxBase;
  uint8_t head[8];
  if (!chip->readMemory(base, head, sizeof head) || std::memcmp(head, kMagic, 4) != 0) return;
  const uint32_t n = head[kReqLength] | (head[kReqLength + 1] << 8);
  std::vector<uint8_t> frame(n);
  if (n > 0 && !chip->readMemory(base + kFrameArea, frame.data(), n)) frame.clear();
  const uint8_t zero[4] = {0, 0, 0, 0};
  chip->writeMemory(base + kReqMagic, zero, 4);
  pending = chip->handle(frame);
  pendingReads = 0;
  if (!pending.empty() && sc.replyOnRead <= 1) postReply();
}

// The frame is written first, then the length, then the magic, so a host polling the magic finds a
// complete reply. The override changes the length field but not the bytes written.
void ProbeState::postReply() {
  const uint32_t base = chip->profile()->mailboxBase;
  const uint32_t n = replyLengthOverride >= 0 ? static_cast<uint32_t>(replyLengthOverride)
                                              : static_cast<uint32_t>(pending.size());
  const uint8_t length[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  chip->writeMemory(base + kFrameArea, pending.data(), pending.size());
  chip->writeMemory(base + kRspLength, length, 2);
  chip->writeMemory(base + kRspMagic, kMagic, 4);
  pending.clear();
}

// Counts only reads that overlap the reply magic. With replyOnRead 3, the third such read posts
// the reply just before its own data is read, so it is the first to see the magic.
void ProbeState::beforeRead(uint32_t address, uint32_t n) {
  if (pending.empty() || !stubActive()) return;
  const uint32_t header = chip->profile()->mailboxBase + kRspMagic;
  if (!overlaps(address, n, header, 4)) return;
  if (++pendingReads >= sc.replyOnRead) postReply();
}

// Any write touching the request magic tries to serve; serveMailbox itself checks that the magic
// is in place.
void ProbeState::afterWrite(uint32_t address, uint32_t n) {
  if (!stubActive()) return;
  const uint32_t base = chip->profile()->mailboxBase;
  if (overlaps(address, n, base + kReqMagic, 4)) serveMailbox();
}

// Core registers written through memory: vector catch and the reset requests.
void ProbeState::coreRegisterWrite(uint32_t address, uint32_t value) {
  if (address == kDemcr) vectorCatch = (value & 1u) != 0;
  if (address == kAircr && (value & 0xFFFF0000u) == kAircrKey && (value & kAircrResets)) {
    if (value & 4u)
      chip->pinReset();
    else
      chip->coreReset();
    resetCore();
    halted = vectorCatch;
  }
}

}  // namespace simprobe

using simprobe::Event;
using simprobe::state;
using simprobe::overlaps;

extern "C" {

// The return value counts every probe, even when maxInfos is smaller. Names are cut to leave the
// zero from memset as their terminator.
int JLINKARM_EMU_GetList(int hostIfs, JLINKARM_EMU_CONNECT_INFO* infos, int maxInfos) {
  auto& s = state();
  s.ensureConfigured();
  if (!(hostIfs & JLINKARM_HOSTIF_USB)) return 0;
  const int n = static_cast<int>(s.sc.probes.size());
  for (int i = 0; infos && i < n && i < maxInfos; ++i) {
    std::memset(&infos[i], 0, sizeof infos[i]);
    infos[i].SerialNumber = s.sc.probes[static_cast<std::size_t>(i)].serial;
    const std::string& name = s.sc.probes[static_cast<std::size_t>(i)].product;
    std::memcpy(infos[i].acProduct, name.data(), std::min(name.size(), sizeof infos[i].acProduct - 1));
  }
  return n;
}

int JLINKARM_EMU_SelectByUSBSN(unsigned int serialNumber) {
  auto& s = state();
  s.ensureConfigured();
  for (std::size_t i = 0; i < s.sc.probes.size(); ++i)
    if (s.sc.probes[i].serial == serialNumber) {
      s.selected = serialNumber;
      return static_cast<int>(i);
    }
  return -1;
}

// A refused scenario is reported both to the error handler and in the return value. Without a
// prior selection, or with an unknown one, the first probe is opened.
const char* JLINKARM_Open(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Open);
  if (!s.failure.empty()) {
    s.errorOut(s.failure.c_str());
    return s.failure.c_str();
  }
  if (s.sc.probes.empty()) return "No emulator found.";
  s.opened = s.sc.probes.front().serial;
  for (const simprobe::Probe& p : s.sc.probes)
    if (p.serial == s.selected) s.opened = p.serial;
  s.open = true;
  return nullptr;
}

// The chip is saved only when the probe was open.
void JLINKARM_Close(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Close);
  if (s.open) s.saveState();
  s.open = false;
  s.connected = false;
}

char JLINKARM_IsOpen(void) {
  auto& s = state();
  s.ensureConfigured();
  return s.open ? 1 : 0;
}

// Only records the command. It always succeeds, with an empty error text.
int JLINKARM_ExecCommand(const char* command, char* error, int errorSize) {
  auto& s = state();
  s.ensureConfigured();
  Event e{Event::ExecCommand};
  e.text = command ? command : "";
  s.note(std::move(e));
  if (error && errorSize > 0) error[0] = 0;
  return 0;
}

int JLINKARM_TIF_Select(int interface) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Interface, 0, static_cast<uint32_t>(interface));
  return 0;
}

void JLINKARM_SetSpeed(unsigned int kHz) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Speed, 0, kHz);
  s.kHz = static_cast<int>(kHz);
}

// One remaining connect failure is spent on each failed attempt, even while the target is also
// absent.
int JLINKARM_Connect(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Connect);
  if (!s.open) return -1;
  if (s.sc.targetAbsent || !s.chip->profile() || s.connectFailuresLeft > 0) {
    if (s.connectFailuresLeft > 0) --s.connectFailuresLeft;
    s.connected = false;
    s.errorOut("Could not connect to target.");
    return simprobe::kConnectFailCode;
  }
  s.connected = true;
  return 0;
}

char JLINKARM_IsConnected(void) {
  auto& s = state();
  s.ensureConfigured();
  return s.open && s.connected ? 1 : 0;
}

int JLINKARM_GetSN(void) {
  auto& s = state();
  s.ensureConfigured();
  return s.open ? static_cast<int>(s.opened) : -1;
}

void JLINKARM_SetErrorOutHandler(JLINKARM_LOG* handler) {
  auto& s = state();
  s.ensureConfigured();
  s.handler = handler;
}

// A negative test result is returned before anything is reset.
int JLINKARM_Reset(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Reset);
  if (!s.ready()) return -1;
  if (s.resetResult < 0) return s.resetResult;
  s.chip->pinReset();
  s.resetCore();
  // The reset halts the core, unless the core refuses to halt.
  s.halted = s.haltTakesEffect;
  return 0;
}

// resetCore sets atResetVector, so resuming straight after boots the ROM.
void JLINKARM_ResetNoHalt(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::ResetNoHalt);
  if (!s.ready()) return;
  s.chip->pinReset();
  s.resetCore();
  s.resume();
}

void JLINKARM_Go(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Go);
  if (s.ready()) s.resume();
}

char JLINKARM_Halt(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Halt);
  if (!s.ready()) return -1;
  if (s.haltResult != 0) {
    if (s.haltTakesEffect) s.halted = true;
    return static_cast<char>(s.haltResult);
  }
  s.halted = true;
  return 0;
}

char JLINKARM_IsHalted(void) {
  auto& s = state();
  s.ensureConfigured();
  if (!s.ready()) return -1;
  return s.halted ? 1 : 0;
}

void JLINKARM_SetRESET(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::PinHigh);
  if (s.chip->profile()) s.halted = false;
}

// Resets the chip and clears registers, mailbox and running image, but unlike resetCore it leaves
// atResetVector as it was.
void JLINKARM_ClrRESET(void) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::PinLow);
  if (!s.chip->profile()) return;
  s.chip->pinReset();
  s.regs.clear();
  s.pending.clear();
  s.runningImage = 0;
}

int JLINKARM_SetBP(unsigned int index, uint32_t address) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::SetBP, address, index);
  if (!s.ready()) return -1;
  s.breakpoints[index] = address;
  return 0;
}

int JLINKARM_ClrBP(unsigned int index) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::ClrBP, 0, index);
  if (!s.ready()) return -1;
  s.breakpoints.erase(index);
  return 0;
}

int JLINKARM_GetDeviceFamily(void) {
  state().ensureConfigured();
  return simprobe::kDeviceFamily;
}

// Registers are written only while the core is halted. Writing the PC stops the next resume from
// booting the ROM.
char JLINKARM_WriteReg(int index, uint32_t value) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::WriteReg, static_cast<uint32_t>(index), value);
  if (!s.ready() || !s.halted) return 1;
  s.regs[index] = value;
  if (index == simprobe::kRegPc) s.atResetVector = false;
  return 0;
}

int JLINKARM_ReadMem(uint32_t address, uint32_t length, void* data) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Read, address, length);
  if (!s.ready() || !data) return -1;
  // The fault check comes before beforeRead, so a failed read does not count towards replyOnRead.
  if (overlaps(address, length, s.readFault.first, s.readFault.second)) return -1;
  s.beforeRead(address, length);
  return s.readRaw(address, static_cast<uint8_t*>(data), length) ? 0 : -1;
}

// The fault check widens count*4 to 64 bits; the logged length and the beforeRead length are
// 32-bit products.
int JLINKARM_ReadMemU32(uint32_t address, uint32_t count, uint32_t* data, uint8_t* status) {
  auto& s = state();
  s.ensureConfigured();
  s.log(Event::Read, address, count * 4);
  if (!s.ready() || !data) return -1;
  if (overlaps(address, uint64_t{count} * 4, s.readFault.first, s.readFault.second)) return -1;
  s.beforeRead(address, count * 4);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t b[4];
    if (!s.readRaw(address + 4 * i, b, 4)) return -1;
    data[i] = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (status) status[i] = 0;
  }
  return static_cast<int>(count);
}

int JLINKARM_WriteMem(uint32_t address, uint32_t length, const void* data) {
  auto& s = state();
  s.ensureConfigured();
  Event e{Event::Write};
  e.address = address;
  e.value = length;
  // The event is recorded before the readiness check, so refused writes show up too; the data
  // bytes are kept only while recording.
  if (data && s.sc.record) e.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  s.note(std::move(e));
  if (!s.ready() || !data) return -1;
  if (overlaps(address, length, s.writeFault.first, s.writeFault.second)) return -1;
  if (!s.writeRaw(address, static_cast<const uint8_t*>(data), length)) return -1;
  s.afterWrite(address, length);
  // Like the library, the count written.
  return static_cast<int>(length);
}

int JLINKARM_WriteU32(uint32_t address, uint32_t value) {
  auto& s = state();
  s.ensureConfigured();
  Event e{Event::Write};
  e.address = address;
  e.value = 4;
  if (s.sc.record)
    for (int i = 0; i < 4; ++i) e.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  s.note(std::move(e));
  if (!s.ready()) return -1;
  if (overlaps(address, 4, s.writeFault.first, s.writeFault.second)) return -1;
  // After the chip takes the word, core-register effects are applied before the mailbox is served.
  if (!s.chip->writeWord(address, value)) return -1;
  s.coreRegisterWrite(address, value);
  s.afterWrite(address, 4);
  return 0;
}

int JLINK_DownloadFile(const char* path, uint32_t address) {
  auto& s = state();
  s.ensureConfigured();
  Event e{Event::Download};
  e.address = address;
  e.text = path ? path : "";
  if (!s.ready() || !path) {
    s.note(std::move(e));
    return -1;
  }
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  e.value = static_cast<uint32_t>(bytes.size());
  s.note(std::move(e));
  if (!f.good() && !f.eof()) return -1;
  if (bytes.empty()) return -1;
  if (!s.writeRaw(address, bytes.data(), static_cast<uint32_t>(bytes.size()))) return -1;
  // A file of at least eight bytes has its little-endian word at offset 4 taken as the entry. It
  // is registered as a stub when it reaches the link offset and carries this product's stub mark,
  // and as a RAM image otherwise. Shorter files are written but never started.
  if (bytes.size() >= 8) {
    const uint32_t entry = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    if (bytes.size() > simstub::kOffLink && simstub::isStub(bytes.data(), s.chip->productType()))
      s.stubs.push_back({address, entry});
    else
      s.images.push_back({address, entry});
  }
  return 0;
}

}  // extern "C"
