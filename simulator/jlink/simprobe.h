// Control side of the stand-in probe library. Tests use it to set up probes
// and faults and to see what reached the simulated chip; production code
// never calls it (it talks to the library through the probe functions only).
//
// Without a call to configure() the library reads the scenario file named by
// TARVEX_SIMPROBE_SCENARIO at its first use (a JSON object, all keys optional;
// a missing or malformed file, a key not listed here, or a state file whose folder
// does not exist is an error, see scenarioError()):
//   "family": 0|1|2|4|5               chip behind the probes (default 0)
//   "probes": [{"serial": N, "product": "text"}, ...]   (default one probe, 600100001)
//   "connectFailures": N              connects that fail before one succeeds
//   "targetAbsent": true              every connect fails
//   "state": "file"                   chip kept here: loaded when present, saved at close
//   "flash": "file"                   initial internal flash from its start (no state yet)
//   "efuse": "hex text"               initial eFuse bytes from offset 0
//   "stubNeverReady": true            a started stub never sets its ready word
//   "replyOnRead": N                  a reply shows at the N-th header read (default 1)
//   "record": true                    keep probe events and chip requests (default off)
// Relative file names are taken from the scenario file's folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class Chip;
}

namespace simprobe {

// Returned by JLINKARM_Connect when the target does not answer.
constexpr int kConnectFailCode = -258;
// JLINKARM_GetDeviceFamily: a Cortex-M core (program counter is register 15).
constexpr int kDeviceFamily = 3;
constexpr int kRegSp = 13;
constexpr int kRegPc = 15;
constexpr int kRegMsp = 17;

struct Probe {
  uint32_t serial = 0;
  std::string product;
};

struct Scenario {
  int family = 0;
  std::vector<Probe> probes{{600100001u, "Sim SWD probe"}};
  unsigned connectFailures = 0;
  bool targetAbsent = false;
  std::string statePath;
  std::string flashPath;
  std::vector<uint8_t> efuse;
  bool stubNeverReady = false;
  unsigned replyOnRead = 1;
  // Keep every probe event and chip request (events(), sim::Chip::requests()).
  // Off unless a test asks: a long session would grow with its traffic.
  bool record = false;
};

// What reached the probe, in order.
struct Event {
  enum Kind {
    Open, Close, Connect, Reset, ResetNoHalt, Halt, Go, SetBP, ClrBP, WriteReg,
    Read, Write, Download, PinLow, PinHigh, ExecCommand, Speed, Interface,
  };
  explicit Event(Kind k) : kind(k) {}
  Kind kind;
  uint32_t address = 0;  // memory address, breakpoint address, register index
  uint32_t value = 0;    // register value, length, speed, breakpoint index
  std::vector<uint8_t> bytes;  // written bytes
  std::string text;            // command text, downloaded path
};

// Replaces every probe, chip and fault with the scenario's; clears the events.
void configure(const Scenario& scenario);
// Reads a scenario file (as above) and configures from it; false on a bad file.
bool configureFromFile(const std::string& path);
// Why the file named in TARVEX_SIMPROBE_SCENARIO was refused (empty when it
// was not). A refused file leaves no probe on USB: nothing runs against a
// default chip the run did not ask for. The text also goes to standard error
// and to the open's error output.
const std::string& scenarioError();

// The chip behind the probes (null for a family without model).
sim::Chip* chip();
// Writes RAM as a debugger would, whether or not the RAM is powered.
bool poke(uint32_t address, const std::vector<uint8_t>& bytes);

// Empty unless recording (the scenario's "record", or record(true)).
const std::vector<Event>& events();
void clearEvents();
// Starts or stops keeping events and chip requests.
void record(bool on);

// Fault knobs, all reset by configure().
void setConnectFailures(unsigned count);
void setTargetAbsent(bool absent);
void setStubNeverReady(bool never);
// The reply to the next request shows at the n-th read of the reply header.
void setReplyOnRead(unsigned n);
// The reply length the stub posts instead of the frame's own (-1 = its own).
void setReplyLengthOverride(int length);
// Halt requests return this code (0 = success); with takesEffect the core halts anyway.
void setHaltResult(int code, bool takesEffect);
// Reads of this word show the value, whatever the chip holds there.
void setWord(uint32_t address, uint32_t value);
// Reset requests return this code (negative = refused).
void setResetResult(int code);
// Reads of this address range fail (length 0 = none).
void failReads(uint32_t address, uint32_t length);
// Writes of this address range fail (length 0 = none).
void failWrites(uint32_t address, uint32_t length);

// Probe state as the library holds it.
bool isOpen();
bool isConnected();
bool isHalted();
bool stubRunning();
// Load address of the RAM image the core was started in (0 = none since the last reset).
uint32_t runningImage();
uint32_t selectedSerial();
uint32_t reg(int index);
int breakpointsSet();
int speed();
// Handler installed with JLINKARM_SetErrorOutHandler (null when none).
void (*errorHandler())(const char*);

}  // namespace simprobe
