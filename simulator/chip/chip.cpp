/*
 * Simulates a chip that answers request frames. Chip owns a State built from the product's
 * profile: flash, external and BT flash and OTP erased to 0xFF, zeroed RAM windows, eFuse, a
 * register map, and CRC and key engines that finish after a set number of status reads. respond
 * parses and counts each frame and picks an injected fault for its code and occurrence. Unless the
 * application runs, it lets State::dispatch answer, then encodes the reply and distorts it as the
 * fault says. Without a matching profile, most methods return defaults or do nothing.
 */
#include "chip/chip.h"

#include <algorithm>
#include <cstring>

#include "chip/state.h"

namespace sim {

// --- records ---

BootInfo BootInfo::fromBytes(const uint8_t* p) {
  // Six 32-bit fields at offsets 0 to 20, 24 bytes, in the order toBytes writes them, so a round
  // trip keeps every field.
  BootInfo b;
  b.binSize = getU32(p);
  b.checkSum = getU32(p + 4);
  b.loadAddr = getU32(p + 8);
  b.runAddr = getU32(p + 12);
  b.spiAccessMode = getU32(p + 16);
  b.bootConfig = getU32(p + 20);
  return b;
}

std::array<uint8_t, kBootInfoSize> BootInfo::toBytes() const {
  std::array<uint8_t, kBootInfoSize> a{};
  setU32(&a[0], binSize);
  setU32(&a[4], checkSum);
  setU32(&a[8], loadAddr);
  setU32(&a[12], runAddr);
  setU32(&a[16], spiAccessMode);
  setU32(&a[20], bootConfig);
  return a;
}

ImageRecord ImageRecord::fromBytes(const uint8_t* p) {
  ImageRecord r;
  // Layout: pattern at 0, version at 2, the 24-byte boot record from 4, the comment from 28.
  r.pattern = getU16(p);
  r.version = getU16(p + 2);
  r.boot = BootInfo::fromBytes(p + 4);
  std::memcpy(r.comment.data(), p + 28, r.comment.size());
  return r;
}

std::array<uint8_t, kImageEntrySize> ImageRecord::toBytes() const {
  std::array<uint8_t, kImageEntrySize> a{};
  setU16(&a[0], pattern);
  setU16(&a[2], version);
  const auto b = boot.toBytes();
  std::copy(b.begin(), b.end(), a.begin() + 4);
  std::memcpy(&a[28], comment.data(), comment.size());
  return a;
}

// --- CRCs ---

uint32_t efuseCrc(uint32_t crc, const uint8_t* data, std::size_t n) {
  // CRC with polynomial 0x04C11DB7, most significant bit first, from the caller's start value and
  // with no final inversion. Bytes go in pairs, second byte first: 11 22 33 44 is fed as 22 11 44
  // 33, and an odd last byte is not fed.
  auto feed = [&crc](uint8_t b) {
    crc ^= static_cast<uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  };
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    feed(data[i + 1]);
    feed(data[i]);
  }
  return crc;
}

// Least-significant-bit-first form using the bit-reversed polynomial. The caller supplies the
// start value and any final inversion, so calls can be chained over pieces of data.
uint32_t btCrc(uint32_t crc, const uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// --- state ---

void Chip::State::resetVolatile() {
  // Restores what a pin reset clears: ROM mode, registers at the profile's defaults, power,
  // external and NVDS configuration flags, sessions and engine state. Flash, OTP, eFuse, RAM
  // contents, counters and faults stay as they were.
  mode = Mode::Rom;
  regs.clear();
  for (std::size_t i = 0; i < p->registerCount; ++i)
    regs[p->registers[i].address] = p->registers[i].value;
  powered = false;
  extConfigured = false;
  extConfig.clear();
  btRom = false;
  btSession = BtSession{};
  nvdsConfigured = false;
  session = Session{};
  crcBusy = false;
  keyBusy = false;
  keyReady = false;
}

bool Chip::State::bootInfoPresent() const {
  // Valid when the record at flash offset 0 has a nonzero size smaller than the flash left after
  // the first kScaSize bytes, and a load address inside that area. Erased flash reads binSize
  // 0xFFFFFFFF, which fails the size test; 64-bit sums keep the bounds from wrapping.
  const BootInfo b = BootInfo::fromBytes(flash.data());
  const uint64_t fwStart = uint64_t{p->flashBase} + kScaSize;
  const uint64_t flashEnd = uint64_t{p->flashBase} + p->flashSize - 1;
  return b.binSize != 0 && b.binSize < flashEnd + 1 - fwStart && b.loadAddr >= fwStart &&
         b.loadAddr <= flashEnd;
}

int Chip::State::freeImageEntry() const {
  for (int i = 0; i < kImageEntries; ++i)
    if (!ImageRecord::fromBytes(&flash[kImageTableOffset + kImageEntrySize * i]).inUse()) return i;
  return -1;
}

bool Chip::State::isSecure() const {
  return forcedSecure || getU16(&efuse[kEfuseEncModeOffset]) != 0;
}

uint8_t* Chip::State::ramAt(uint32_t address, std::size_t n) {
  // The n bytes must lie in one window. An access straddling two windows returns null even when
  // they are adjacent.
  for (std::size_t w = 0; w < p->ramCount; ++w) {
    const RamWindow& win = p->ram[w];
    if (address >= win.start && uint64_t{address} + n <= uint64_t{win.start} + win.size)
      return ram[w].data() + (address - win.start);
  }
  return nullptr;
}

bool Chip::State::inFlash(uint64_t address, uint64_t n) const {
  return address >= p->flashBase && address + n <= uint64_t{p->flashBase} + p->flashSize;
}

bool Chip::State::inReadOnly(uint32_t address) const {
  for (std::size_t i = 0; i < p->readOnlyCount; ++i)
    if (p->readOnly[i].holds(address, 4)) return true;
  return false;
}

bool Chip::State::inRegisters(uint32_t address) const {
  for (std::size_t i = 0; i < p->registerBlockCount; ++i)
    if (p->registerBlocks[i].holds(address, 4)) return true;
  return false;
}

bool Chip::State::efuseClockOpen() const {
  // Every clock condition of the profile must hold. A register never written counts as 0, and a
  // profile with no conditions counts as open.
  for (std::size_t i = 0; i < p->clockCount; ++i) {
    const ClockCondition& c = p->clock[i];
    auto it = regs.find(c.address);
    const uint32_t v = it == regs.end() ? 0 : it->second;
    if ((v & c.mask) != c.open) return false;
  }
  return true;
}

namespace {
constexpr uint32_t kKeyEngineCtrl = 0xA000D464;
constexpr uint32_t kKeyEngineDone = 0xA000D470;
// CRC engine registers, offsets from its base.
constexpr uint32_t kCrcCtrl = 0x00;
constexpr uint32_t kCrcStart = 0x0C;
constexpr uint32_t kCrcStatus = 0x10;
constexpr uint32_t kCrcSource = 0x18;
constexpr uint32_t kCrcResult = 0x1C;
constexpr uint32_t kCrcDoneBit = 0x20;
}  // namespace

void Chip::State::runCrcEngine() {
  const uint32_t b = p->crcEngineBase;
  const uint32_t source = regs[b + kCrcSource];
  // Bits 16 to 21 of the control register give the word count, 0 to 63. Example: control
  // 0x00050000 gives 5 words, 20 input bytes.
  const uint32_t words = (regs[b + kCrcCtrl] >> 16) & 0x3F;
  std::vector<uint8_t> input(words * 4u, 0);
  // Without the read clock the engine sees zeros.
  if (efuseClockOpen() && source >= p->efuseMapBase) {
    const uint64_t offset = source - p->efuseMapBase;
    // A source below the map base, or bytes past the eFuse end, leave zeros in the input.
    for (std::size_t i = 0; i < input.size() && offset + i < kEfuseSize; ++i)
      input[i] = efuse[offset + i];
  }
  // The result is computed now but reaches the result register only when a status read finds the
  // run finished.
  crcResult = efuseCrc(0xFFFFFFFF, input.data(), input.size());
  regs[b + kCrcStatus] &= ~kCrcDoneBit;
  crcBusy = true;
  crcPending = crcDelay;
  ++crcRuns;
}

// A status read of a busy engine counts down its remaining work.
uint32_t Chip::State::pollEngines(uint32_t address, uint32_t value) {
  // With crcPending at 0 the read completes the run; otherwise it is decremented unless it is
  // kNever, which keeps the engine busy for good. Example: a delay of 2 makes reads 1 and 2 see
  // busy and read 3 see the done bit.
  if (crcBusy && address == p->crcEngineBase + kCrcStatus) {
    if (crcPending == 0) {
      crcBusy = false;
      regs[p->crcEngineBase + kCrcResult] = crcResult;
      value = regs[address] |= kCrcDoneBit;
    } else if (crcPending != kNever) {
      --crcPending;
    }
  }
  if (keyBusy && address == kKeyEngineCtrl) {
    if (keyPending == 0) {
      keyBusy = false;
      keyReady = true;
      // Finishing clears bit 0 of the control register and arms keyReady for the load written to
      // kKeyEngineDone.
      value = regs[address] &= ~1u;
    } else if (keyPending != kNever) {
      --keyPending;
    }
  }
  return value;
}

// Tries RAM, flash, the eFuse map (only with a nonzero map base), the ID word, read-only blocks
// reading as zero, then registers. Only register reads go through pollEngines, so engines progress
// only through reads at their status addresses.
bool Chip::State::readWord(uint32_t address, uint32_t& value) {
  if (uint8_t* r = ramAt(address, 4)) {
    value = getU32(r);
    return true;
  }
  if (inFlash(address, 4)) {
    value = getU32(&flash[address - p->flashBase]);
    return true;
  }
  if (p->efuseMapBase && address >= p->efuseMapBase &&
      uint64_t{address} + 4 <= uint64_t{p->efuseMapBase} + kEfuseSize) {
    value = getU32(&efuse[address - p->efuseMapBase]);
    return true;
  }
  if (address == p->idAddress) {
    value = p->idValue;
    return true;
  }
  if (inReadOnly(address)) {
    value = 0;
    return true;
  }
  if (!inRegisters(address)) return false;  // nothing answers there: a bus fault
  auto it = regs.find(address);
  value = pollEngines(address, it == regs.end() ? 0 : it->second);
  return true;
}

bool Chip::State::writeWord(uint32_t address, uint32_t value) {
  if (uint8_t* r = ramAt(address, 4)) {
    // On profiles with ramNeedsPower, RAM refuses writes until the power sequence below has run or
    // romBoot was called.
    if (p->ramNeedsPower && !powered) return false;
    setU32(r, value);
    return true;
  }
  // Flash and read-only blocks refuse word writes.
  if (inFlash(address, 4) || inReadOnly(address)) return false;
  if (p->efuseMapBase && address >= p->efuseMapBase &&
      uint64_t{address} + 4 <= uint64_t{p->efuseMapBase} + kEfuseSize) {
    uint8_t* e = &efuse[address - p->efuseMapBase];
    // Writes OR into the existing bits: 0x0F then 0xF0 gives 0xFF, and writing 0 changes nothing.
    setU32(e, getU32(e) | value);  // fuses only ever blow
    return true;
  }
  // Only the chip's own registers hold a value; the map cannot grow past them.
  if (!inRegisters(address)) return false;
  regs[address] = value;
  // Power comes on only when bit 0 of pwrApply is written after both wakeup registers already hold
  // these values, so the wakeup writes must come first.
  if (address == p->pwrApply && (value & 1u) && regs[p->pwrWakeup] == 0x2AAAAA &&
      regs[p->pwrWakeup1] == 0x220)
    powered = true;
  // Bit 2 of the start register runs the CRC, and only on profiles with a CRC engine base.
  if (p->crcEngineBase && address == p->crcEngineBase + kCrcStart && (value & 4u)) runCrcEngine();
  if (address == kKeyEngineCtrl && (value & 1u)) {
    keyBusy = true;
    // A new run drops any earlier readiness, so each key load needs its own finished run.
    keyReady = false;
    keyPending = keyDelay;
  }
  // The key is taken only from an engine that has finished its run.
  if (address == kKeyEngineDone && value == 1u && keyReady) {
    keyReady = false;
    ++keyLoads;
  }
  return true;
}

// --- Chip ---

Chip::Chip(int productType) : s_(new State) {
  s_->p = findProfile(productType);
  if (!s_->p) return;
  const Profile& p = *s_->p;
  s_->flash.assign(p.flashSize, 0xFF);
  s_->ext.assign(p.extFlashSize, 0xFF);
  s_->bt.assign(p.btFlashSize, 0xFF);
  s_->otp.assign(p.otpSize, 0xFF);
  for (std::size_t w = 0; w < p.ramCount; ++w) s_->ram.emplace_back(p.ram[w].size, 0);
  s_->resetVolatile();
}

Chip::~Chip() = default;

namespace {

// Splits total bytes into count pieces, with count kept between 2 and total. All but the last get
// total / count, and the last takes the rest. Example: 10 bytes in 3 gives 3, 3, 4; a 1-byte reply
// stays one piece.
std::vector<std::size_t> splitPieces(std::size_t total, uint32_t count) {
  std::vector<std::size_t> pieces;
  if (count < 2) count = 2;
  if (count > total) count = static_cast<uint32_t>(total);
  const std::size_t base = total / count;
  for (uint32_t i = 0; i + 1 < count; ++i) pieces.push_back(base);
  pieces.push_back(total - base * (count - 1));
  return pieces;
}

// Codes whose success may have written flash, eFuse or OTP.
bool mayChangeMemory(uint16_t code) {
  switch (code) {
    case kFlashErase:
    case kProgramData:
    case kProgramEnd:
    case kSystemConfig:
    case kNvds:
    case kEfuse:
    case kRegister:
    case kOtp:
    case kBtFlash:
      return true;
    default:
      return false;
  }
}

}  // namespace

Reply Chip::respond(const std::vector<uint8_t>& request) {
  Reply reply;
  State& s = *s_;
  if (!s.p) return reply;

  Frame f;
  const ParseResult parsed = parseFrame(request, f);
  // A frame with a bad checksum is still counted and answered with a bad-frame status; any other
  // parse failure gets no reply.
  if (parsed != ParseResult::Ok && parsed != ParseResult::BadSum) return reply;
  // Counting and logging come before the application-mode check, so requests the application
  // ignores are still seen. nth counts from 1 per code and selects the fault.
  const unsigned nth = ++s.counts[f.code];
  if (s.recording) s.log.push_back(f);

  const Fault* fault = nullptr;
  // The first matching fault in insertion order wins; occurrence 0 matches every request of that
  // code.
  for (const Fault& x : s.faults)
    if (x.code == f.code && (x.occurrence == 0 || x.occurrence == nth)) {
      fault = &x;
      break;
    }

  if (s.mode == Mode::Application) return reply;

  Answer a;
  const std::size_t maxPayload = s.p->btFlashSize ? 4111 : 1031;
  if (parsed == ParseResult::BadSum || f.payload.size() > maxPayload) {
    a.payload = {kStatusBadFrame};
  } else if (fault && fault->kind == FaultKind::WrongStatus && f.code != kIspHandshake) {
    if (f.code == kReset) return reply;
    a.payload = {static_cast<uint8_t>(fault->value)};
  } else {
    a = s.dispatch(f);
    // The handshake refuses in its own layout: status, then the echo.
    if (fault && fault->kind == FaultKind::WrongStatus && !a.silent && !a.payload.empty())
      a.payload[0] = static_cast<uint8_t>(fault->value);
  }
  if (a.silent) return reply;
  // Counted from the undistorted answer, so a change a fault hides, as with NoReply, still counts.
  if (!a.payload.empty() && a.payload[0] == kStatusOk && mayChangeMemory(f.code)) ++s.changes;

  if (f.code == kIspHandshake) {
    const std::vector<uint8_t> text(a.payload.begin() + 1, a.payload.end());
    // The handshake reply carries the status, then the echo text, in the ISP layout rather than a
    // frame.
    reply.bytes = encodeIspReply(a.payload[0], text);
  } else {
    reply.bytes = encodeFrame(f.code, a.payload);
  }
  reply.delayMs = a.delayMs;
  if (!fault) return reply;

  std::vector<uint8_t>& b = reply.bytes;
  switch (fault->kind) {
    case FaultKind::WrongStatus:
      break;
    case FaultKind::BadSum:
      // Adds 1 to the trailing 16-bit checksum, leaving the rest intact.
      setU16(&b[b.size() - 2], static_cast<uint16_t>(getU16(&b[b.size() - 2]) + 1));
      break;
    case FaultKind::WrongCode:
      b = encodeFrame(static_cast<uint16_t>(f.code + 1), a.payload);
      break;
    case FaultKind::LengthField:
      setU16(&b[4], static_cast<uint16_t>(getU16(&b[4]) + 1));
      // The checksum is recomputed over bytes 2 up to the checksum, so only the length field is
      // wrong.
      setU16(&b[b.size() - 2], byteSum(b.data() + 2, b.size() - 4));
      break;
    case FaultKind::LengthEcho:
      // Bumps the length echoed at echoOffset and re-encodes, so the frame itself stays
      // consistent; answers without an echo are left alone.
      if (a.echoOffset >= 0) {
        uint8_t* echo = &a.payload[static_cast<std::size_t>(a.echoOffset)];
        setU16(echo, static_cast<uint16_t>(getU16(echo) + 1));
        b = encodeFrame(f.code, a.payload);
      }
      break;
    case FaultKind::NoReply:
      b.clear();
      reply.delayMs = 0;
      break;
    case FaultKind::LateReply:
      // Default extra delay is 7000 ms when the fault gives no value.
      reply.delayMs += fault->value ? fault->value : 7000;
      break;
    case FaultKind::SplitReply:
      reply.pieces = splitPieces(b.size(), fault->value);
      break;
    case FaultKind::Noise: {
      static const uint8_t kNoise[] = {0xA5, 0x00, 0xFF, 0x3C};
      // Prefixes n bytes cycled from kNoise, 3 when the fault gives no value.
      const uint32_t n = fault->value ? fault->value : 3;
      std::vector<uint8_t> noisy;
      for (uint32_t i = 0; i < n; ++i) noisy.push_back(kNoise[i % sizeof kNoise]);
      b.insert(b.begin(), noisy.begin(), noisy.end());
      break;
    }
    case FaultKind::WrongEcho:
      if (f.code == kIspHandshake && a.payload.size() > 1) {
        std::vector<uint8_t> text(a.payload.begin() + 1, a.payload.end());
        for (uint8_t& c : text)
          if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        b = encodeIspReply(a.payload[0], text);
      }
      break;
    case FaultKind::MissingData:
      if (a.dataAt >= 0 && static_cast<std::size_t>(a.dataAt) <= a.payload.size()) {
        const std::size_t have = a.payload.size() - static_cast<std::size_t>(a.dataAt);
        // Cuts up to value bytes from the end of the data starting at dataAt, or all of it when
        // value is 0, then re-encodes.
        const std::size_t cut = fault->value ? std::min<std::size_t>(fault->value, have) : have;
        a.payload.resize(a.payload.size() - cut);
        b = encodeFrame(f.code, a.payload);
      }
      break;
    case FaultKind::StatusOnly:
      if (f.code != kIspHandshake && !a.payload.empty()) b = encodeFrame(f.code, {a.payload[0]});
      break;
    case FaultKind::ShortReply:
      // Truncates to value bytes, or drops only the last byte when value is 0.
      b.resize(fault->value ? std::min<std::size_t>(fault->value, b.size()) : b.size() - 1);
      break;
    case FaultKind::OversizedLength: {
      // A well-formed frame whose payload is an OK status followed by zeros, n bytes in all, 2001
      // by default and at most 0xFFFF.
      const uint32_t n = fault->value ? fault->value : 2001;
      std::vector<uint8_t> big(std::min<uint32_t>(n, 0xFFFF), 0);
      if (!big.empty()) big[0] = kStatusOk;
      b = encodeFrame(f.code, big);
      break;
    }
  }
  return reply;
}

std::vector<uint8_t> Chip::handle(const std::vector<uint8_t>& request) {
  return respond(request).bytes;
}

const Profile* Chip::profile() const { return s_->p; }
int Chip::productType() const { return s_->p ? s_->p->productType : -1; }

Chip::Mode Chip::mode() const { return s_->mode; }

void Chip::pinReset() {
  if (s_->p) s_->resetVolatile();
}

void Chip::enterStub() { startStub(true); }

void Chip::startStub(bool ready) {
  if (!s_->p) return;
  s_->mode = Mode::Stub;
  if (!ready) return;
  // The ready word is set only when it lies inside a RAM window.
  if (uint8_t* w = s_->ramAt(s_->p->readyWord, 4)) setU32(w, kDfuReadyValue);
}

void Chip::romBoot() {
  if (s_->p && s_->mode == Mode::Rom) s_->powered = true;
}

void Chip::runRamImage() {
  if (s_->p) s_->mode = Mode::Application;
}

void Chip::coreReset() {
  if (s_->p) s_->mode = Mode::Rom;
}

bool Chip::loadRam(uint32_t address, const uint8_t* data, std::size_t n) {
  // Unlike writeMemory, loading ignores whether RAM is powered.
  if (!s_->p || n == 0) return false;
  uint8_t* r = s_->ramAt(address, n);
  if (!r) return false;
  std::memcpy(r, data, n);
  return true;
}

unsigned Chip::resetCount() const { return s_->resets; }
const std::vector<uint8_t>& Chip::lastRunRequest() const { return s_->lastRun; }

std::vector<uint8_t>& Chip::flash() { return s_->flash; }
const std::vector<uint8_t>& Chip::flash() const { return s_->flash; }

std::vector<uint8_t> Chip::readFlash(uint32_t address, std::size_t n) const {
  // Bytes outside flash read as 0xFF; writeFlash skips them the same way.
  std::vector<uint8_t> out(n, 0xFF);
  if (!s_->p) return out;
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t a = uint64_t{address} + i;
    if (s_->inFlash(a, 1)) out[i] = s_->flash[a - s_->p->flashBase];
  }
  return out;
}

void Chip::writeFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (!s_->p) return;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint64_t a = uint64_t{address} + i;
    if (s_->inFlash(a, 1)) s_->flash[a - s_->p->flashBase] = bytes[i];
  }
}

BootInfo Chip::bootInfo() const { return BootInfo::fromBytes(s_->flash.data()); }

void Chip::setBootInfo(const BootInfo& info) {
  const auto b = info.toBytes();
  std::copy(b.begin(), b.end(), s_->flash.begin());
}

ImageRecord Chip::imageEntry(int index) const {
  if (index < 0 || index >= kImageEntries) return ImageRecord{};
  return ImageRecord::fromBytes(&s_->flash[kImageTableOffset + kImageEntrySize * index]);
}

void Chip::setImageEntry(int index, const ImageRecord& record) {
  if (index < 0 || index >= kImageEntries) return;
  const auto b = record.toBytes();
  std::copy(b.begin(), b.end(), s_->flash.begin() + kImageTableOffset + kImageEntrySize * index);
}

void Chip::setSecurityMode(bool on) { s_->forcedSecure = on; }
bool Chip::securityMode() const { return s_->isSecure(); }
void Chip::setInfoStatus(uint8_t status) { s_->infoStatus = status; }

bool Chip::externalConfigured() const { return s_->extConfigured; }
const std::vector<uint8_t>& Chip::externalConfig() const { return s_->extConfig; }
std::vector<uint8_t>& Chip::externalFlash() { return s_->ext; }
std::vector<uint8_t>& Chip::btFlash() { return s_->bt; }
bool Chip::btInRom() const { return s_->btRom; }
std::array<uint8_t, 3> Chip::btPowerPin() const { return s_->btPin; }

std::array<uint8_t, kEfuseSize>& Chip::efuse() { return s_->efuse; }
std::vector<uint8_t>& Chip::otp() { return s_->otp; }
std::map<uint16_t, std::vector<uint8_t>> Chip::nvds() const {
  if (!s_->p || s_->nvdsStart == 0) return {};
  return s_->nvdsRecords();
}
uint64_t Chip::persistentChanges() const { return s_->changes; }
bool Chip::nvdsConfigured() const { return s_->nvdsConfigured; }
uint32_t Chip::nvdsStart() const { return s_->nvdsStart; }
uint16_t Chip::nvdsPageSize() const { return s_->nvdsPage; }

bool Chip::readWord(uint32_t address, uint32_t& value) {
  return s_->p && s_->readWord(address, value);
}

bool Chip::writeWord(uint32_t address, uint32_t value) {
  return s_->p && s_->writeWord(address, value);
}

// RAM and flash copy at any alignment. Elsewhere the span must be word-aligned and is read word by
// word through readWord, so engines are polled, and a failing word stops the copy with earlier
// words already in out.
bool Chip::readMemory(uint32_t address, uint8_t* out, std::size_t n) {
  if (!s_->p || n == 0) return false;
  if (const uint8_t* r = s_->ramAt(address, n)) {
    std::memcpy(out, r, n);
    return true;
  }
  if (s_->inFlash(address, n)) {
    std::memcpy(out, &s_->flash[address - s_->p->flashBase], n);
    return true;
  }
  if (address % 4 || n % 4) return false;
  for (std::size_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    if (!s_->readWord(static_cast<uint32_t>(address + i), w)) return false;
    setU32(out + i, w);
  }
  return true;
}

bool Chip::writeMemory(uint32_t address, const uint8_t* data, std::size_t n) {
  if (!s_->p || n == 0) return false;
  if (uint8_t* r = s_->ramAt(address, n)) {
    if (s_->p->ramNeedsPower && !s_->powered) return false;
    std::memcpy(r, data, n);
    return true;
  }
  // Word writes stop at the first refused word; words before it stay written.
  if (address % 4 || n % 4) return false;
  for (std::size_t i = 0; i < n; i += 4)
    if (!s_->writeWord(static_cast<uint32_t>(address + i), getU32(data + i))) return false;
  return true;
}

bool Chip::ramPowered() const { return !s_->p || !s_->p->ramNeedsPower || s_->powered; }
bool Chip::efuseClockOpen() const { return s_->p && s_->efuseClockOpen(); }
unsigned Chip::crcEngineRuns() const { return s_->crcRuns; }
unsigned Chip::keyLoads() const { return s_->keyLoads; }
void Chip::setCrcEngineDelay(unsigned statusReads) { s_->crcDelay = statusReads; }
void Chip::setKeyEngineDelay(unsigned statusReads) { s_->keyDelay = statusReads; }

void Chip::addFault(const Fault& fault) { s_->faults.push_back(fault); }
void Chip::clearFaults() { s_->faults.clear(); }

unsigned Chip::requestCount(uint16_t code) const {
  auto it = s_->counts.find(code);
  return it == s_->counts.end() ? 0 : it->second;
}

void Chip::recordRequests(bool on) { s_->recording = on; }

const std::vector<Frame>& Chip::requests() const { return s_->log; }

// Occurrence counts reset too, so faults tied to an occurrence count from 1 again.
void Chip::clearRequests() {
  s_->log.clear();
  s_->counts.clear();
}

}  // namespace sim
