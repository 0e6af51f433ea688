// Control side of the stand-in: scenario files, the saved chip, test knobs.
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "chip/chip.h"
#include "chip/profile.h"
#include "chip/statefile.h"
#include "jlink/probestate.h"

namespace simprobe {

namespace {

// Resolves a name from a scenario file against that file's folder. An empty or absolute name comes
// back unchanged, and so does any name when the scenario path has no slash. For example,
// "tests/a.json" with "chip.bin" gives "tests/chip.bin".
std::string besides(const std::string& scenarioPath, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  const std::size_t slash = scenarioPath.rfind('/');
  return slash == std::string::npos ? name : scenarioPath.substr(0, slash + 1) + name;
}

// Turns text into bytes, two hex digits for each byte, in either case; "0aFF" gives {0x0A, 0xFF}.
// An odd trailing digit is dropped, and any pair with a non-hex character empties the whole
// result. Callers notice both cases only by comparing lengths.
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

// The first member of object whose name is not in known; empty when there is none.
// A misspelt key must not pass for an absent one and quietly leave its default.
std::string unknownKey(const Json::Value& object, std::initializer_list<const char*> known) {
  // Names come in the order getMemberNames returns them, so the reported key is the first in that
  // order.
  for (const std::string& name : object.getMemberNames()) {
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) return name;
  }
  return {};
}

}  // namespace

// Every key and value is checked before apply runs, so a refused file leaves the current state as
// it was. The reason goes to why only when why is given.
bool ProbeState::loadScenarioFile(const std::string& path, std::string* why) {
  auto refuse = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  std::ifstream f(path);
  if (!f) return refuse("cannot be read");
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  try {
    // From here on, a value of the wrong type makes the jsoncpp accessors throw, and the catch
    // below turns that into a refusal.
    if (!Json::parseFromStream(builder, f, &root, &errors)) return refuse("is not JSON: " + errors);
    if (!root.isObject()) return refuse("is not a JSON object");
    const std::string unknown =
        unknownKey(root, {"family", "probes", "connectFailures", "targetAbsent", "state", "flash", "efuse",
                          "stubNeverReady", "replyOnRead", "record"});
    if (!unknown.empty()) return refuse("has an unknown key: " + unknown);
    Scenario s;
    // A missing family reads as 0, which must still name a known profile.
    s.family = root.get("family", 0).asInt();
    if (!sim::findProfile(s.family)) return refuse("names no chip family: " + std::to_string(s.family));
    // Without a "probes" key, the default Scenario's probe list stays in place. With one, even an
    // empty list replaces it.
    if (root.isMember("probes")) {
      s.probes.clear();
      for (const Json::Value& p : root["probes"]) {
        const std::string unknownInProbe = p.isObject() ? unknownKey(p, {"serial", "product"}) : std::string();
        if (!unknownInProbe.empty()) return refuse("has an unknown key: probes: " + unknownInProbe);
        s.probes.push_back({p.get("serial", 0).asUInt(), p.get("product", "").asString()});
      }
    }
    s.connectFailures = root.get("connectFailures", 0).asUInt();
    s.targetAbsent = root.get("targetAbsent", false).asBool();
    // Relative paths are taken from the scenario file's folder, not from the working directory.
    s.statePath = besides(path, root.get("state", "").asString());
    if (!s.statePath.empty() && !sim::stateFolderExists(s.statePath))
      return refuse("names a state file whose folder does not exist: " + sim::stateFolder(s.statePath));
    s.flashPath = besides(path, root.get("flash", "").asString());
    if (!s.flashPath.empty() && !std::ifstream(s.flashPath, std::ios::binary))
      return refuse("names a flash file that cannot be read: " + s.flashPath);
    const std::string efuse = root.get("efuse", "").asString();
    s.efuse = fromHex(efuse);
    // Catches both failures of fromHex. "0a1" gives one byte, and 2 is not 3; "zz" gives none, and
    // 0 is not 2. An empty text passes and sets no eFuse bytes.
    if (s.efuse.size() * 2 != efuse.size()) return refuse("has an eFuse text that is no even run of hex digits");
    s.stubNeverReady = root.get("stubNeverReady", false).asBool();
    // With the default of 1, a stub's reply is posted as soon as the request is served.
    s.replyOnRead = root.get("replyOnRead", 1).asUInt();
    s.record = root.get("record", false).asBool();
    apply(s);
    return true;
  } catch (const std::exception& e) {
    return refuse(std::string("has a value of the wrong type: ") + e.what());
  }
}

// The chip's lasting memory, in the file format chipsim keeps too. A file of
// another family or a damaged one is ignored (the scenario's contents apply).
bool ProbeState::loadState() {
  // This returns false when there is no path, the family is unknown or the file cannot be opened.
  // The caller then falls back to the scenario's own flash and eFuse.
  if (sc.statePath.empty() || !chip->profile()) return false;
  if (!std::ifstream(sc.statePath, std::ios::binary)) return false;
  return sim::loadChipState(*chip, sc.statePath);
}

void ProbeState::saveState() {
  if (sc.statePath.empty() || !chip || !chip->profile()) return;
  sim::saveChipState(*chip, sc.statePath);
}

void configure(const Scenario& scenario) { state().apply(scenario); }

bool configureFromFile(const std::string& path) { return state().loadScenarioFile(path, nullptr); }

// ensureConfigured runs first, so a scenario named in the environment has been loaded, or refused,
// before its error is read.
const std::string& scenarioError() {
  state().ensureConfigured();
  return state().failure;
}

// Gives null for an unknown family, which includes the family -1 left behind by a refused scenario
// file.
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

// Sets both the flag that gates log and note and the chip's own request recording.
void record(bool on) {
  ProbeState& s = state();
  s.ensureConfigured();
  s.sc.record = on;
  if (s.chip) s.chip->recordRequests(on);
}

// JLINKARM_Connect spends one of these on each failed attempt.
void setConnectFailures(unsigned count) { state().connectFailuresLeft = count; }
void setTargetAbsent(bool absent) { state().sc.targetAbsent = absent; }
void setStubNeverReady(bool never) { state().sc.stubNeverReady = never; }
void setReplyOnRead(unsigned n) { state().sc.replyOnRead = n; }
// -1 posts the real reply length; any other value replaces it in the length field only.
void setReplyLengthOverride(int length) { state().replyLengthOverride = length; }

// code is what JLINKARM_Halt returns when it is non-zero. takesEffect decides whether the core
// halts anyway, both there and after JLINKARM_Reset.
void setHaltResult(int code, bool takesEffect) {
  state().haltResult = code;
  state().haltTakesEffect = takesEffect;
}

// The word is laid over every read that covers it, byte by byte. Writes to the chip do not change
// it.
void setWord(uint32_t address, uint32_t value) { state().words[address] = value; }

void setResetResult(int code) { state().resetResult = code; }
// Reads that overlap this range fail before the chip is touched. A length of 0 turns the fault
// off, since empty ranges never overlap.
void failReads(uint32_t address, uint32_t length) { state().readFault = {address, length}; }
void failWrites(uint32_t address, uint32_t length) { state().writeFault = {address, length}; }

bool isOpen() { return state().open; }
bool isConnected() { return state().open && state().connected; }
bool isHalted() { return state().halted; }

bool stubRunning() {
  const ProbeState& s = state();
  return s.chip && s.chip->profile() && s.chip->mode() == sim::Chip::Mode::Stub && !s.halted;
}

// The image address is given only while the chip is in Application mode, and 0 otherwise.
uint32_t runningImage() {
  const ProbeState& s = state();
  return s.chip && s.chip->mode() == sim::Chip::Mode::Application ? s.runningImage : 0;
}

uint32_t selectedSerial() { return state().opened; }

// A register that was never written reads as 0.
uint32_t reg(int index) {
  auto it = state().regs.find(index);
  return it == state().regs.end() ? 0 : it->second;
}

int breakpointsSet() { return static_cast<int>(state().breakpoints.size()); }
int speed() { return state().kHz; }
void (*errorHandler())(const char*) { return state().handler; }

}  // namespace simprobe
