// Control side of the stand-in: scenario files, the saved chip, test knobs.
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "chip/chip.h"
#include "jlink/probestate.h"

namespace simprobe {

namespace {

constexpr char kStateMagic[8] = {'T', 'V', 'X', 'C', 'H', 'I', 'P', '1'};

std::string besides(const std::string& scenarioPath, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  const std::size_t slash = scenarioPath.rfind('/');
  return slash == std::string::npos ? name : scenarioPath.substr(0, slash + 1) + name;
}

std::vector<uint8_t> fromHex(const std::string& text) {
  std::vector<uint8_t> out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

void putBlock(std::string& out, const uint8_t* data, std::size_t n) {
  const uint32_t len = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(len >> (8 * i)));
  out.append(reinterpret_cast<const char*>(data), n);
}

// Takes one length-prefixed block of exactly the expected size.
bool takeBlock(const std::string& in, std::size_t& pos, uint8_t* out, std::size_t expected) {
  if (in.size() - pos < 4) return false;
  uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
  pos += 4;
  if (len != expected || in.size() - pos < len) return false;
  std::copy(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + len), out);
  pos += len;
  return true;
}

}  // namespace

bool ProbeState::loadScenarioFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return false;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  try {
    if (!Json::parseFromStream(builder, f, &root, &errors) || !root.isObject()) return false;
    Scenario s;
    s.family = root.get("family", 0).asInt();
    if (root.isMember("probes")) {
      s.probes.clear();
      for (const Json::Value& p : root["probes"])
        s.probes.push_back({p.get("serial", 0).asUInt(), p.get("product", "").asString()});
    }
    s.connectFailures = root.get("connectFailures", 0).asUInt();
    s.targetAbsent = root.get("targetAbsent", false).asBool();
    s.statePath = besides(path, root.get("state", "").asString());
    s.flashPath = besides(path, root.get("flash", "").asString());
    s.efuse = fromHex(root.get("efuse", "").asString());
    s.stubNeverReady = root.get("stubNeverReady", false).asBool();
    s.replyOnRead = root.get("replyOnRead", 1).asUInt();
    apply(s);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Non-volatile parts of the chip: internal, external and Bluetooth-core
// flash, eFuse and OTP. A file of another family or layout is ignored.
bool ProbeState::loadState() {
  if (sc.statePath.empty() || !chip->profile()) return false;
  std::ifstream f(sc.statePath, std::ios::binary);
  if (!f) return false;
  const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (in.size() < sizeof kStateMagic + 1 || in.compare(0, sizeof kStateMagic, kStateMagic, sizeof kStateMagic) != 0 ||
      static_cast<uint8_t>(in[sizeof kStateMagic]) != chip->productType())
    return false;
  sim::Chip fresh(chip->productType());
  std::size_t pos = sizeof kStateMagic + 1;
  const bool ok = takeBlock(in, pos, fresh.flash().data(), fresh.flash().size()) &&
                  takeBlock(in, pos, fresh.externalFlash().data(), fresh.externalFlash().size()) &&
                  takeBlock(in, pos, fresh.btFlash().data(), fresh.btFlash().size()) &&
                  takeBlock(in, pos, fresh.efuse().data(), fresh.efuse().size()) &&
                  takeBlock(in, pos, fresh.otp().data(), fresh.otp().size());
  if (!ok) return false;
  chip->flash() = fresh.flash();
  chip->externalFlash() = fresh.externalFlash();
  chip->btFlash() = fresh.btFlash();
  chip->efuse() = fresh.efuse();
  chip->otp() = fresh.otp();
  return true;
}

void ProbeState::saveState() {
  if (sc.statePath.empty() || !chip || !chip->profile()) return;
  std::string out(kStateMagic, sizeof kStateMagic);
  out.push_back(static_cast<char>(chip->productType()));
  putBlock(out, chip->flash().data(), chip->flash().size());
  putBlock(out, chip->externalFlash().data(), chip->externalFlash().size());
  putBlock(out, chip->btFlash().data(), chip->btFlash().size());
  putBlock(out, chip->efuse().data(), chip->efuse().size());
  putBlock(out, chip->otp().data(), chip->otp().size());
  // Replace the saved chip only with a complete one.
  const std::string temp = sc.statePath + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    f.flush();
    if (!f) {
      std::remove(temp.c_str());
      return;
    }
  }
  std::rename(temp.c_str(), sc.statePath.c_str());
}

void configure(const Scenario& scenario) { state().apply(scenario); }

bool configureFromFile(const std::string& path) { return state().loadScenarioFile(path); }

sim::Chip* chip() {
  state().ensureConfigured();
  return state().chip && state().chip->profile() ? state().chip.get() : nullptr;
}

bool poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  sim::Chip* c = chip();
  return c && c->loadRam(address, bytes.data(), bytes.size());
}

const std::vector<Event>& events() { return state().events; }
void clearEvents() { state().events.clear(); }

void setConnectFailures(unsigned count) { state().connectFailuresLeft = count; }
void setTargetAbsent(bool absent) { state().sc.targetAbsent = absent; }
void setStubNeverReady(bool never) { state().sc.stubNeverReady = never; }
void setReplyOnRead(unsigned n) { state().sc.replyOnRead = n; }
void setReplyLengthOverride(int length) { state().replyLengthOverride = length; }

void setHaltResult(int code, bool takesEffect) {
  state().haltResult = code;
  state().haltTakesEffect = takesEffect;
}

void setWord(uint32_t address, uint32_t value) { state().words[address] = value; }

void setResetResult(int code) { state().resetResult = code; }
void failReads(uint32_t address, uint32_t length) { state().readFault = {address, length}; }
void failWrites(uint32_t address, uint32_t length) { state().writeFault = {address, length}; }

bool isOpen() { return state().open; }
bool isConnected() { return state().open && state().connected; }
bool isHalted() { return state().halted; }

bool stubRunning() {
  const ProbeState& s = state();
  return s.chip && s.chip->profile() && s.chip->mode() == sim::Chip::Mode::Stub && !s.halted;
}

uint32_t runningImage() {
  const ProbeState& s = state();
  return s.chip && s.chip->mode() == sim::Chip::Mode::Application ? s.runningImage : 0;
}

uint32_t selectedSerial() { return state().opened; }

uint32_t reg(int index) {
  auto it = state().regs.find(index);
  return it == state().regs.end() ? 0 : it->second;
}

int breakpointsSet() { return static_cast<int>(state().breakpoints.size()); }
int speed() { return state().kHz; }
void (*errorHandler())(const char*) { return state().handler; }

}  // namespace simprobe
