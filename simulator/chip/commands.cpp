// Command handlers of the simulated chip: what the ROM boot loader and the
// DFU stubs do with each request.
#include <algorithm>
#include <cstring>

#include "chip/state.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a reply whose first payload byte is status 1, followed by the given data; no echo or data
// offsets are set, so fault kinds that act on echoes and data leave it alone.
Answer ok(Bytes data = {}) {
  Answer a;
  a.payload.push_back(kStatusOk);
  a.payload.insert(a.payload.end(), data.begin(), data.end());
  return a;
}

Answer failed() {
  Answer a;
  a.payload = {kStatusFailed};
  return a;
}

Answer unsupported() {
  Answer a;
  a.payload = {kStatusUnsupported};
  return a;
}

// Status, u32 address, u16 length, data: the reply of the memory reads.
Answer readReply(uint32_t address, const uint8_t* data, uint16_t n) {
  // Layout after the status byte: address at payload offset 1, the u16 length echo at 5, data from
  // 7. The offsets below tell the fault injection where that echo and the data sit; for example, n
  // = 4 gives an 11-byte payload.
  Bytes d;
  putU32(d, address);
  putU16(d, n);
  d.insert(d.end(), data, data + n);
  Answer a = ok(d);
  a.echoOffset = 5;
  a.dataAt = 7;
  return a;
}

// A reply whose data follow the status byte directly.
Answer withData(const Bytes& d) {
  Answer a = ok(d);
  a.dataAt = 1;
  return a;
}

Answer silent() {
  Answer a;
  a.silent = true;
  return a;
}

// Largest data piece a memory read, program-data, NVDS write or OTP read accepts; longer requests
// are refused with status 0.
constexpr std::size_t kMaxPiece = 1024;
constexpr std::size_t kMaxBtBlock = 4096;
const char kIspText[] = "VT714x";

// The codes a ROM of a stub-needing family answers before a stub runs; every other code gets
// status 3 there.
bool romServes(uint16_t code) {
  switch (code) {
    case kIspHandshake:
    case kGetInfo:
    case kReset:
    case kRamWrite:
    case kRamRead:
    case kRegister:
    case kRecovery:
    case kJump:
      return true;
    default:
      return false;
  }
}

}  // namespace

Answer Chip::State::dispatch(const Frame& f) {
  // Outside ROM the handshake gets no reply at all. Refusals for stub families come before any
  // payload checks, so a malformed flash request in ROM still answers 3, not 0.
  if (f.code == kIspHandshake && mode != Mode::Rom) return silent();
  if (mode == Mode::Rom && p->needsStub && !romServes(f.code)) return unsupported();
  const Bytes& pl = f.payload;
  switch (f.code) {
    case kIspHandshake: {
      // The expected payload is the text without its terminating NUL. The reply echoes whatever
      // was sent, and only the status byte shows a mismatch.
      const Bytes expected(kIspText, kIspText + sizeof kIspText - 1);
      Answer a = ok(pl);
      if (pl != expected) a.payload[0] = kStatusFailed;
      return a;
    }
    case kGetInfo: return getInfo(pl);
    case kReset: return reset(pl);
    case kRamWrite: return ramWrite(pl);
    case kRamRead: return ramRead(pl);
    case kFlashRead: return flashRead(pl);
    case kFlashErase: return flashErase(pl);
    case kProgramStart: return programStart(pl);
    case kProgramData: return programData(pl);
    case kProgramEnd: return programEnd(pl);
    case kSystemConfig: return systemConfig(pl);
    case kNvds: return nvdsCommand(pl);
    case kEfuse: return efuseCommand(pl);
    case kExtFlashConfig: return extFlashConfig(pl);
    case kFlashId: return flashId(pl);
    case kRegister: return registerCommand(pl);
    case kRecovery: return recovery(pl);
    case kJump: return jump(pl);
    case kOtp: return otpCommand(pl);
    case kBtFlash: return btCommand(pl);
    default: return unsupported();
  }
}

// Status, product type, mode, u16 loader version, u32 flash base, u32 flash size, u32 chip id.
Answer Chip::State::getInfo(const Bytes& pl) {
  if (!pl.empty()) return failed();
  Bytes d;
  d.push_back(static_cast<uint8_t>(p->productType));
  // Mode byte: 1 while a stub serves, 0 in ROM.
  d.push_back(mode == Mode::Stub ? 1 : 0);
  putU16(d, static_cast<uint16_t>(p->romVersion));
  putU32(d, p->flashBase);
  putU32(d, p->flashSize);
  putU32(d, p->idValue);
  Answer a = withData(d);
  // The status byte is replaced by the configurable info status (1 or 4), which the host accepts
  // either way.
  a.payload[0] = infoStatus;
  return a;
}

// Never answered. Empty: the chip restarts and boots the image of the boot
// information, or stays in ROM without one. 24 bytes: it starts that image.
Answer Chip::State::reset(const Bytes& pl) {
  // A payload of any other size is dropped without a reset and without counting it.
  if (!pl.empty() && pl.size() != kBootInfoSize) return silent();
  ++resets;
  // Decided before resetVolatile. A 24-byte payload always leads to a run; an empty one leads to a
  // run only when valid boot information is present, otherwise the chip stays in ROM.
  const bool run = !pl.empty() || bootInfoPresent();
  resetVolatile();
  lastRun = pl;
  if (run) mode = Mode::Application;
  return silent();
}

Answer Chip::State::ramWrite(const Bytes& pl) {
  if (pl.size() < 6) return failed();
  const uint32_t address = getU32(&pl[0]);
  const std::size_t n = getU16(&pl[4]);
  // Example: a 16-byte write needs a 22-byte payload (u32 address, u16 length, data). A zero
  // length is refused.
  if (pl.size() != n + 6 || n == 0) return failed();
  uint8_t* r = ramAt(address, n);
  // ramAt returns null when the range leaves RAM. Families whose RAM needs power refuse the write
  // until it is powered.
  if (!r || (p->ramNeedsPower && !powered)) return failed();
  std::memcpy(r, &pl[6], n);
  return ok();
}

Answer Chip::State::ramRead(const Bytes& pl) {
  if (pl.size() != 6) return failed();
  const uint32_t address = getU32(&pl[0]);
  const uint16_t n = getU16(&pl[4]);
  // A zero length skips the lookup so that it fails; the length cap is checked only after the
  // range is known to be in RAM.
  const uint8_t* r = n ? ramAt(address, n) : nullptr;
  if (!r || n > kMaxPiece) return failed();
  return readReply(address, r, n);
}

Answer Chip::State::flashRead(const Bytes& pl) {
  if (pl.size() != 7) return failed();
  // Payload: a selector byte (0 = internal, any other = external), u32 address, u16 length.
  // Internal addresses are absolute from flashBase; external ones count from 0.
  const uint32_t address = getU32(&pl[1]);
  const uint16_t n = getU16(&pl[5]);
  if (n == 0 || n > kMaxPiece) return failed();
  const uint8_t* src = nullptr;
  if (pl[0] == 0) {
    if (!inFlash(address, n)) return failed();
    src = &flash[address - p->flashBase];
  } else {
    // External reads need an accepted configuration, and the range is checked in 64 bits so it
    // cannot wrap.
    if (!extConfigured || uint64_t{address} + n > ext.size()) return failed();
    src = &ext[address];
  }
  return readReply(address, src, n);
}

Answer Chip::State::flashErase(const Bytes& pl) {
  if (pl.size() != 3) return failed();
  const uint16_t sector = getU16(&pl[1]);
  switch (pl[0]) {
    case 0x10:
      std::fill(flash.begin(), flash.end(), 0xFF);
      // A whole-chip erase also drops any open program session, so a later program-data request is
      // refused until a new start.
      session = Session{};
      return ok();
    case 0x11: {
      if (!extConfigured) return failed();
      std::fill(ext.begin(), ext.end(), 0xFF);
      Answer a = ok();
      // Only the external chip erase carries a line delay, the profile's erase time, which the
      // door applies.
      a.delayMs = p->extEraseMs;
      return a;
    }
    case 0x00: {
      // The u16 is a sector index, not an address: sector 3 erases internal bytes 12288 to 16383
      // past flashBase.
      const uint64_t at = uint64_t{sector} * kSectorSize;
      if (at + kSectorSize > flash.size()) return failed();
      std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(at), kSectorSize, 0xFF);
      return ok();
    }
    case 0x01: {
      const uint64_t at = uint64_t{sector} * kSectorSize;
      if (!extConfigured || at + kSectorSize > ext.size()) return failed();
      std::fill_n(ext.begin() + static_cast<std::ptrdiff_t>(at), kSectorSize, 0xFF);
      return ok();
    }
    default:
      return failed();
  }
}

// Flash bits only clear when programmed; the loader erases each 4 KB sector the
// first time a session writes into it.
void Chip::State::programFlash(Bytes& mem, uint64_t offset, const uint8_t* data, std::size_t n,
                               std::set<uint64_t>& erased) {
  // Requires n >= 1, which every caller checks. Example: offset 4000 and n = 200 touch sectors 0
  // and 1. Each sector is erased only the first time this session reaches it, so later writes into
  // it can only clear bits.
  for (uint64_t s = offset / kSectorSize; s <= (offset + n - 1) / kSectorSize; ++s) {
    if (erased.insert(s).second)
      std::fill_n(mem.begin() + static_cast<std::ptrdiff_t>(s * kSectorSize), kSectorSize, 0xFF);
  }
  // AND models programming. Writing 0x0F over 0xF0 leaves 0x00, not 0x0F.
  for (std::size_t i = 0; i < n; ++i) mem[offset + i] &= data[i];
}

Answer Chip::State::programStart(const Bytes& pl) {
  // Any start discards the previous session first, so a refused start leaves no session open.
  session = Session{};
  // A 41-byte payload with a leading 0 opens a firmware session. The record must carry the pattern
  // and a non-zero size, and must load on a sector boundary past the configuration area without
  // running beyond the flash end. A free table entry must exist now and is checked again at the
  // end.
  if (pl.size() == 1 + kImageEntrySize && pl[0] == 0) {
    const ImageRecord r = ImageRecord::fromBytes(&pl[1]);
    const uint64_t fwStart = uint64_t{p->flashBase} + kScaSize;
    const uint64_t flashEnd = uint64_t{p->flashBase} + p->flashSize;
    const BootInfo& b = r.boot;
    if (!r.inUse() || b.binSize == 0 || b.loadAddr % kSectorSize != 0 || b.loadAddr < fwStart ||
        uint64_t{b.loadAddr} + b.binSize > flashEnd || freeImageEntry() < 0)
      return failed();
    session.kind = Session::Kind::Firmware;
    session.record = r;
    session.start = b.loadAddr;
    // The session may write up to the flash end, not just up to loadAddr + binSize.
    session.end = flashEnd;
    return ok();
  }
  // Plain sessions: a selector byte (0 internal, 1 external), u32 start and u32 count, giving the
  // window [start, start + count).
  if (pl.size() != 9) return failed();
  const uint64_t start = getU32(&pl[1]);
  const uint64_t count = getU32(&pl[5]);
  if (pl[0] == 0) {
    if (!inFlash(start, count)) return failed();
    session.kind = Session::Kind::Internal;
  } else if (pl[0] == 1) {
    if (!extConfigured || start + count > ext.size()) return failed();
    session.kind = Session::Kind::External;
  } else {
    return failed();
  }
  session.start = start;
  session.end = start + count;
  return ok();
}

Answer Chip::State::programData(const Bytes& pl) {
  if (pl.size() < 7 || session.kind == Session::Kind::None) return failed();
  const uint64_t address = getU32(&pl[1]);
  const std::size_t n = getU16(&pl[5]);
  if (pl.size() != n + 7 || n == 0 || n > kMaxPiece) return failed();
  const bool external = session.kind == Session::Kind::External;
  // Data requests name their target: 0x01 for internal and firmware sessions, 0x11 for external
  // ones. A mismatch is refused.
  if (pl[0] != (external ? 0x11 : 0x01)) return failed();
  if (address < session.start || address + n > session.end) return failed();
  if (external)
    programFlash(ext, address, &pl[7], n, session.erased);
  else
    programFlash(flash, address - p->flashBase, &pl[7], n, session.erased);
  // The running byte sum and byte count cover every accepted piece, rewrites included; program end
  // compares against them.
  for (std::size_t i = 0; i < n; ++i) session.sum += pl[7 + i];
  session.bytes += n;
  return ok();
}

Answer Chip::State::programEnd(const Bytes& pl) {
  const Session done = session;
  // The session closes before any check, so a refused end also requires a new program start.
  session = Session{};
  if (pl.size() != 5 || done.kind == Session::Kind::None) return failed();
  // Expected kind byte at end: 0x00 for firmware, 0x02 for internal, 0x12 for external.
  const uint8_t expectedKind = done.kind == Session::Kind::Firmware   ? 0x00
                               : done.kind == Session::Kind::Internal ? 0x02
                                                                      : 0x12;
  if (pl[0] != expectedKind || getU32(&pl[1]) != done.sum) return failed();
  if (done.kind != Session::Kind::Firmware) return ok();

  // The image is complete: enter it in the table and boot it from now on.
  const int slot = freeImageEntry();
  // The image must have received at least binSize bytes. The record goes into the first free
  // 40-byte entry, e.g. slot 2 at flash offset 64 + 80 = 144, and its boot information is copied
  // to flash offset 0, so the next reset boots it.
  if (done.bytes < done.record.boot.binSize || slot < 0) return failed();
  const auto entry = done.record.toBytes();
  std::copy(entry.begin(), entry.end(), flash.begin() + kImageTableOffset + kImageEntrySize * slot);
  const auto boot = done.record.boot.toBytes();
  std::copy(boot.begin(), boot.end(), flash.begin());
  return ok();
}

// Reads answer status, mode echo (0x10 in security mode), address, length, data.
Answer Chip::State::systemConfig(const Bytes& pl) {
  if (pl.size() < 7) return failed();
  const uint32_t address = getU32(&pl[1]);
  const std::size_t n = getU16(&pl[5]);
  const uint64_t scaEnd = uint64_t{p->flashBase} + kScaSize;
  // Addresses are absolute and must lie within the first 8 KB from flashBase. For example,
  // flashBase + 64 with n = 40 reads image table entry 0.
  if (n == 0 || address < p->flashBase || uint64_t{address} + n > scaEnd) return failed();
  const std::size_t at = address - p->flashBase;
  if (pl[0] == 1) {
    // A write (selector 1) is a plain copy with no erase-before-program, bounded only by the area
    // and the frame size.
    if (pl.size() != n + 7) return failed();
    std::copy(pl.begin() + 7, pl.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
    return ok();
  }
  if (pl[0] != 0 || n > kMaxPiece) return failed();
  Bytes d;
  // The echo byte follows isSecure: 0x10 in security mode, 0x00 otherwise. The reply's length echo
  // therefore sits at offset 6 and its data at 8.
  d.push_back(isSecure() ? kScaEchoSecure : kScaEchoNormal);
  putU32(d, address);
  putU16(d, static_cast<uint16_t>(n));
  d.insert(d.end(), flash.begin() + static_cast<std::ptrdiff_t>(at),
           flash.begin() + static_cast<std::ptrdiff_t>(at + n));
  Answer a = ok(d);
  a.echoOffset = 6;
  a.dataAt = 8;
  return a;
}

namespace {
// Marks an initialised NVDS area; an area without these bytes reads as holding no records.
const uint8_t kNvdsHeader[8] = {'T', 'V', 'N', 'V', 'D', 'S', '0', '1'};
constexpr std::size_t kNvdsEntryHead = 4;  // u16 tag, u16 length
constexpr uint16_t kNvdsEnd = 0xFFFF;
}  // namespace

// The configured page size, rounded up to whole sectors (at least one).
std::size_t Chip::State::nvdsAreaSize() const {
  // Example: page size 5000 rounds up to 2 sectors, giving 8192 bytes; page size 100 gives one
  // sector, 4096 bytes.
  const std::size_t sectors = (std::size_t{nvdsPage} + kSectorSize - 1) / kSectorSize;
  return std::max<std::size_t>(sectors, 1) * kSectorSize;
}

// Whatever does not carry the header (erased, or a firmware written over the
// area) holds no records; a list that runs off the area ends where it breaks.
std::map<uint16_t, Bytes> Chip::State::nvdsRecords() const {
  std::map<uint16_t, Bytes> records;
  const std::size_t size = nvdsAreaSize();
  if (!inFlash(nvdsStart, size)) return records;
  const uint8_t* area = &flash[nvdsStart - p->flashBase];
  if (std::memcmp(area, kNvdsHeader, sizeof kNvdsHeader) != 0) return records;
  std::size_t i = sizeof kNvdsHeader;
  // Each entry is a u16 tag, a u16 length and the value. A repeated tag overwrites the earlier
  // value in the map.
  while (i + kNvdsEntryHead <= size) {
    const uint16_t tag = getU16(area + i);
    const std::size_t n = getU16(area + i + 2);
    // An end tag stops the walk. So does an entry whose value would run past the area, keeping the
    // records read so far.
    if (tag == kNvdsEnd || i + kNvdsEntryHead + n > size) break;
    records[tag] = Bytes(area + i + kNvdsEntryHead, area + i + kNvdsEntryHead + n);
    i += kNvdsEntryHead + n;
  }
  return records;
}

// Rewrites the area: erase its sectors, header, entries; false when they do not fit.
bool Chip::State::nvdsSave(const std::map<uint16_t, Bytes>& records) {
  const std::size_t size = nvdsAreaSize();
  // The image holds the header, then entries in ascending tag order. Example: one 10-byte value
  // makes 8 + 4 + 10 = 22 bytes.
  Bytes image(kNvdsHeader, kNvdsHeader + sizeof kNvdsHeader);
  for (const auto& r : records) {
    putU16(image, r.first);
    putU16(image, static_cast<uint16_t>(r.second.size()));
    image.insert(image.end(), r.second.begin(), r.second.end());
  }
  // When the entries do not fit, flash is left untouched and the caller answers status 0.
  if (image.size() > size || !inFlash(nvdsStart, size)) return false;
  // The 0xFF tail acts as the erased sectors and supplies the 0xFFFF end tag.
  image.resize(size, 0xFF);
  std::copy(image.begin(), image.end(), flash.begin() + (nvdsStart - p->flashBase));
  return true;
}

Answer Chip::State::nvdsCommand(const Bytes& pl) {
  if (pl.empty()) return failed();
  if (pl[0] == 3) {
    if (pl.size() != 7) return failed();
    const uint32_t start = getU32(&pl[1]);
    const uint16_t page = getU16(&pl[5]);
    // nvdsAreaSize reads nvdsPage, so the new page size is set before the range check and restored
    // when the configuration is refused.
    const uint16_t previous = nvdsPage;
    nvdsPage = page;
    // The area must start on a sector boundary after the configuration area and lie wholly in
    // flash.
    if (page == 0 || start % kSectorSize != 0 || start < uint64_t{p->flashBase} + kScaSize ||
        !inFlash(start, nvdsAreaSize())) {
      nvdsPage = previous;
      return failed();
    }
    nvdsConfigured = true;
    nvdsStart = start;
    return ok();
  }
  if (!nvdsConfigured || pl.size() < 3) return failed();
  const uint16_t tag = getU16(&pl[1]);
  // 0xFFFF is the list terminator, so it can never be a tag.
  if (tag == kNvdsEnd) return failed();
  std::map<uint16_t, Bytes> records = nvdsRecords();
  switch (pl[0]) {
    case 0: {
      if (pl.size() < 5) return failed();
      const std::size_t n = getU16(&pl[3]);
      if (pl.size() != n + 5 || n > kMaxPiece) return failed();
      // Write payload: op, tag, u16 length, value. The record replaces any earlier value, and the
      // whole area is rewritten.
      records[tag] = Bytes(pl.begin() + 5, pl.end());
      return nvdsSave(records) ? ok() : failed();
    }
    case 1: {
      if (pl.size() != 5) return failed();
      const uint16_t room = getU16(&pl[3]);
      auto it = records.find(tag);
      // A missing tag reads as an empty value with status 1. A value longer than the room the host
      // gives is refused.
      const Bytes value = it == records.end() ? Bytes{} : it->second;
      if (value.size() > room) return failed();
      // Reply after the status: a 1 byte, the tag, the u16 length echo at offset 4, and the value
      // from offset 6.
      Bytes d{1};
      putU16(d, tag);
      putU16(d, static_cast<uint16_t>(value.size()));
      d.insert(d.end(), value.begin(), value.end());
      Answer a = ok(d);
      a.echoOffset = 4;
      a.dataAt = 6;
      return a;
    }
    case 2:
      // Deleting a tag that is not stored is refused.
      if (pl.size() != 3 || records.erase(tag) == 0) return failed();
      return nvdsSave(records) ? ok() : failed();
    default:
      return failed();
  }
}

// Writes can only set bits.
Answer Chip::State::efuseCommand(const Bytes& pl) {
  if (pl.size() < 5) return failed();
  const uint16_t offset = getU16(&pl[1]);
  const uint16_t n = getU16(&pl[3]);
  // Example: offset 510 with n = 4 ends at 514, past the 512 bytes, so it is refused.
  if (n == 0 || std::size_t{offset} + n > kEfuseSize) return failed();
  // Both reads and writes echo op, offset and length. Only a read appends data, at offset 6.
  Bytes d{pl[0]};
  putU16(d, offset);
  putU16(d, n);
  if (pl[0] == 1) {
    if (pl.size() != 5) return failed();
    d.insert(d.end(), efuse.begin() + offset, efuse.begin() + offset + n);
    Answer a = ok(d);
    a.echoOffset = 4;
    a.dataAt = 6;
    return a;
  }
  if (pl[0] != 0 || pl.size() != std::size_t{n} + 5) return failed();
  // OR models fuse burning: bits once set stay set.
  for (std::size_t i = 0; i < n; ++i) efuse[offset + i] |= pl[5 + i];
  return ok(d);
}

// Bus type (1 SPI, 2 QSPI), six signals of type, pin, mux (cs, clk, io0, io1,
// io2, io3), controller id. The signals in use must sit on distinct pins.
Answer Chip::State::extFlashConfig(const Bytes& pl) {
  if (pl.size() != 20) return failed();
  const uint8_t bus = pl[0];
  if (bus != 1 && bus != 2) return failed();
  // SPI checks only the first four signals (cs, clk, io0, io1); QSPI checks all six. Signal i has
  // type at 1 + 3i and pin at 2 + 3i.
  const std::size_t used = bus == 2 ? 6 : 4;
  std::set<std::pair<uint8_t, uint8_t>> pins;
  for (std::size_t i = 0; i < used; ++i) {
    const uint8_t type = pl[1 + 3 * i];
    const uint8_t pin = pl[2 + 3 * i];
    // A signal is refused if its pin is above 47 or if its (type, pin) pair is already used by
    // another signal.
    if (pin > 47 || !pins.insert({type, pin}).second) return failed();
  }
  // The controller id in the last byte is limited only for QSPI. All 20 bytes are kept as sent.
  if (bus == 2 && pl[19] > 7) return failed();
  extConfigured = true;
  extConfig = pl;
  return ok();
}

Answer Chip::State::flashId(const Bytes& pl) {
  // Selector 0 gives the internal flash id and size; any other value gives the external ones, but
  // only once external flash is configured.
  if (pl.size() != 1) return failed();
  Bytes d;
  if (pl[0] == 0) {
    putU32(d, p->flashId);
    putU32(d, p->flashSize);
  } else {
    if (!extConfigured) return failed();
    putU32(d, p->extFlashId);
    putU32(d, p->extFlashSize);
  }
  return withData(d);
}

Answer Chip::State::registerCommand(const Bytes& pl) {
  // Read: op 1 plus a u32 address, answering the 4-byte value. Write: op 0, address, value.
  // readWord and writeWord decide which addresses are reachable.
  if (pl.size() == 5 && pl[0] == 1) {
    uint32_t v = 0;
    if (!readWord(getU32(&pl[1]), v)) return failed();
    Bytes d;
    putU32(d, v);
    return withData(d);
  }
  if (pl.size() == 9 && pl[0] == 0) {
    if (!writeWord(getU32(&pl[1]), getU32(&pl[5]))) return failed();
    return ok();
  }
  return failed();
}

Answer Chip::State::recovery(const Bytes& pl) {
  if (!pl.empty()) return failed();
  // Recovery drops an open program session but leaves the mode unchanged.
  session = Session{};
  Bytes d;
  putU32(d, p->idValue);
  putU32(d, p->romVersion);
  return withData(d);
}

// Starts code from its vector table: stack pointer inside RAM, a plausible entry.
Answer Chip::State::jump(const Bytes& pl) {
  if (pl.size() != 4) return failed();
  // The argument points at a vector table in RAM: stack pointer, then entry.
  const uint8_t* v = ramAt(getU32(&pl[0]), 8);
  if (!v) return failed();
  const uint32_t sp = getU32(v);
  const uint32_t entry = getU32(v + 4);
  // The first push lands at sp - 4, so that word must be in RAM. An entry of 0 or all ones is
  // refused.
  if (entry == 0 || entry == 0xFFFFFFFF || !ramAt(sp - 4, 4)) return failed();
  mode = Mode::Stub;
  // The ready word is set only when it lies in RAM.
  if (uint8_t* w = ramAt(p->readyWord, 4)) setU32(w, kDfuReadyValue);
  return ok();
}

Answer Chip::State::otpCommand(const Bytes& pl) {
  if (pl.size() < 7) return failed();
  switch (pl[0]) {
    case 0: {
      const uint16_t address = getU16(&pl[1]);
      const std::size_t n = getU16(&pl[5]);
      // Write: u16 address, u16 length at offset 5, data from 7. AND clears bits only, and the
      // bounds check uses int arithmetic, so it cannot wrap.
      if (pl.size() != n + 7 || n == 0 || address + n > otp.size()) return failed();
      for (std::size_t i = 0; i < n; ++i) otp[address + i] &= pl[7 + i];
      return ok();
    }
    case 1: {
      const uint16_t address = getU16(&pl[1]);
      const uint16_t n = getU16(&pl[5]);
      if (pl.size() != 7 || n == 0 || n > kMaxPiece || std::size_t{address} + n > otp.size())
        return failed();
      Bytes d;
      // Reply: u16 address followed by two zero bytes, so the address reads as a u32; then the
      // length echo at offset 5 and data from offset 7.
      putU16(d, address);
      d.push_back(0);
      d.push_back(0);
      putU16(d, n);
      d.insert(d.end(), otp.begin() + address, otp.begin() + address + n);
      Answer a = ok(d);
      a.echoOffset = 5;
      a.dataAt = 7;
      return a;
    }
    case 2: {
      const uint64_t start = getU32(&pl[1]);
      const uint64_t n = getU16(&pl[5]);
      if (pl.size() != 7 || n == 0 || start + n > otp.size()) return failed();
      // Erase sets the range back to 0xFF, allowing it to be programmed again.
      std::fill_n(otp.begin() + static_cast<std::ptrdiff_t>(start), n, 0xFF);
      return ok();
    }
    default:
      return failed();
  }
}

Answer Chip::State::btCommand(const Bytes& pl) {
  // Families without a Bluetooth core answer status 3 to every op.
  if (bt.empty()) return unsupported();
  if (pl.empty()) return failed();
  switch (pl[0]) {
    case 0:
      // Go-to-ROM needs a non-zero u32 and stores the power-pin type, pin and level. Any open
      // Bluetooth session is dropped.
      if (pl.size() != 9 || getU32(&pl[1]) == 0) return failed();
      btRom = true;
      btPin = {pl[5], pl[6], pl[7]};
      btSession = BtSession{};
      return ok();
    case 1: {
      // A new open discards the old session first, so a refused open leaves none. Start and size
      // must be whole sectors inside the Bluetooth flash.
      btSession = BtSession{};
      if (pl.size() != 9 || !btRom) return failed();
      const uint32_t start = getU32(&pl[1]);
      const uint32_t size = getU32(&pl[5]);
      if (start % kSectorSize || size % kSectorSize || uint64_t{start} + size > bt.size())
        return failed();
      btSession.open = true;
      btSession.start = start;
      btSession.size = size;
      return ok();
    }
    case 2: {
      if (pl.size() < 6 || !btSession.open) return failed();
      const uint64_t address = getU32(&pl[1]);
      // Data runs to the end of the payload with no length field, up to 4096 bytes, and must stay
      // inside the opened window.
      const std::size_t n = pl.size() - 5;
      if (n > kMaxBtBlock || address < btSession.start ||
          address + n > uint64_t{btSession.start} + btSession.size)
        return failed();
      programFlash(bt, address, &pl[5], n, btSession.erased);
      return ok();
    }
    case 3: {
      const BtSession done = btSession;
      btSession = BtSession{};
      if (pl.size() != 5 || !done.open) return failed();
      // The CRC covers the whole opened window, including sectors that were never written and so
      // were never erased. Example: start 4096 with size 8192 checks bytes 4096 to 12287. The
      // session closes whether or not the CRC matches.
      const uint32_t crc = btCrc(0xFFFFFFFF, bt.data() + done.start, done.size);
      return crc == getU32(&pl[1]) ? ok() : failed();
    }
    default:
      return failed();
  }
}

}  // namespace sim
