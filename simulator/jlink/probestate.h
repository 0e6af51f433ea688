// Inside of the stand-in probe library, shared by its source files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jlink/simprobe.h"
#include "jlink/jlinkarm.h"

namespace simprobe {

constexpr const char* kScenarioVariable = "TARVEX_SIMPROBE_SCENARIO";

struct LoadedStub {
  uint32_t address;
  uint32_t entry;
};

struct ProbeState {
  ~ProbeState();

  bool configured = false;
  Scenario sc;
  std::string failure;  // why the scenario file named in the environment was refused
  std::unique_ptr<sim::Chip> chip;

  bool open = false;
  bool connected = false;
  bool halted = false;
  uint32_t selected = 0;  // chosen by serial number; 0 = the first probe
  uint32_t opened = 0;
  std::map<int, uint32_t> regs;
  std::map<unsigned, uint32_t> breakpoints;
  bool vectorCatch = false;
  unsigned connectFailuresLeft = 0;
  int haltResult = 0;
  bool haltTakesEffect = true;
  int resetResult = 0;
  std::pair<uint32_t, uint32_t> readFault{0, 0};
  std::pair<uint32_t, uint32_t> writeFault{0, 0};
  int replyLengthOverride = -1;
  std::vector<LoadedStub> stubs;
  std::vector<LoadedStub> images;  // other files downloaded into RAM
  uint32_t runningImage = 0;       // load address of the RAM image that runs; 0 none
  bool atResetVector = false;      // reset, and nothing has moved the program counter since
  std::vector<uint8_t> pending;  // reply the stub has not posted yet
  unsigned pendingReads = 0;
  std::vector<Event> events;
  JLINKARM_LOG* handler = nullptr;
  int kHz = 0;
  std::map<uint32_t, uint32_t> words;  // words that read as set, whatever the chip holds

  void ensureConfigured();
  void apply(const Scenario& s);
  // False, with the reason in why, for a file that is missing or malformed.
  bool loadScenarioFile(const std::string& path, std::string* why);
  bool loadState();
  void saveState();

  // Both keep an event only while the scenario records.
  void log(Event::Kind kind, uint32_t address = 0, uint32_t value = 0);
  void note(Event&& e);
  void errorOut(const char* text);
  bool ready() const;
  bool stubActive() const;
  bool readRaw(uint32_t address, uint8_t* out, uint32_t n);
  bool writeRaw(uint32_t address, const uint8_t* data, uint32_t n);
  void resume();
  void resetCore();
  void serveMailbox();
  void postReply();
  void beforeRead(uint32_t address, uint32_t n);
  void afterWrite(uint32_t address, uint32_t n);
  void coreRegisterWrite(uint32_t address, uint32_t value);
};

ProbeState& state();

// Whether [a, a+n) and [b, b+m) share a byte.
bool overlaps(uint32_t a, uint64_t n, uint32_t b, uint64_t m);

}  // namespace simprobe
