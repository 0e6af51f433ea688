/*
 * Test double for the service handler. Each service method turns its name and arguments into one
 * text line, appends it to `calls`, and then hands back fixed canned results. The `put` overloads
 * do the formatting: strings are quoted with non-printable bytes escaped, bools become words,
 * `int8_t` becomes a number, vectors become bracketed lists, and any other type goes through
 * `operator<<`. `record` throws `std::runtime_error(throwText)` when `throwIn` equals the method
 * name, and it does so only after the line has been appended, so a test sees both the attempt and
 * the failure. `commitFirmware`, `nvds` and `otpOperate` return their input list with each
 * element's flag set true.
 */
#include "stub_handler.h"

#include <cstdio>
#include <sstream>

namespace idltest {
namespace {

// Each byte outside 0x20..0x7E is written as a four-character escape. For example, "a\n" prints as
// "a\x0A" inside the quotes. The loop variable is `unsigned char`, so a byte such as 0x80 formats
// as "\x80" and not as a sign-extended "FFFFFF80".
void put(std::ostream& o, const std::string& s) {
  o << '"';
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      o << c;
    } else {
      // Eight bytes hold the longest escape, "\xFF", plus its terminating NUL.
      char tmp[8];
      snprintf(tmp, sizeof tmp, "\\x%02X", c);
      o << tmp;
    }
  }
  o << '"';
}
// This non-template overload wins over the generic template, so a bool prints as true or false and
// not as 1 or 0.
void put(std::ostream& o, bool v) { o << (v ? "true" : "false"); }
// `int8_t` is a character type, so `operator<<` would write it as a raw character. Casting to
// `int` prints 1 for the value 1 and not the byte 0x01.
void put(std::ostream& o, int8_t v) { o << int(v); }
// Fallback for every other argument type. It compiles only where the type has an `operator<<`.
template <class T>
void put(std::ostream& o, const T& v) { o << v; }
// Partial ordering prefers this overload to the generic one for vectors. Elements go back through
// `put`, so `{"a","b"}` prints as `["a", "b"]` with each string quoted and escaped.
template <class T>
void put(std::ostream& o, const std::vector<T>& v) {
  o << "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) o << ", ";
    put(o, v[i]);
  }
  o << "]";
}

}  // namespace

// The fold expression writes `sep`, then the value, then sets `sep` to ", " for each argument in
// order. So `record("disconnect", ct)` gives `disconnect(<ct>)`, and a call with no arguments
// gives `quit()`.
template <class... A>
void StubHandler::record(const char* name, const A&... args) {
  std::ostringstream o;
  o << name << "(";
  const char* sep = "";
  ((o << sep, put(o, args), sep = ", "), ...);
  (void)sep;  // unused when there are no arguments
  o << ")";
  calls.push_back(o.str());
  // The throw comes after the push, so a call that is made to fail is still listed in `calls`, and
  // any output parameter the caller assigns afterwards is left untouched.
  if (throwIn == name) throw std::runtime_error(throwText);
}

std::vector<std::string> StubHandler::uartComs() { return {"ttyUSB0", "ttyACM1"}; }
std::vector<std::string> StubHandler::usbComs() { return {"ttyUSB3"}; }
// The second serial number needs more than 32 bits, so a narrowing anywhere on the path would
// change it.
std::vector<int64_t> StubHandler::deviceSNs() { return {1, -1099511627776LL}; }

ChipInfo StubHandler::chipInfo() {
  ChipInfo c;
  c.majorVersion = 1;
  c.minorVersion = 2;
  c.buildNumber = 345;
  c.gitNumber = "g1a2b3c";
  c.success = true;
  return c;
}

ChipImage StubHandler::chipImage() {
  ChipImage ci;
  ci.securityMode = true;
  ImageInfo img;
  img.index = 3;
  img.pattern = 0xA5A5;
  img.bin_size = 4096;
  img.load_addr = 0x01002000;
  img.comments = "app";
  ci.images.push_back(img);
  ci.result = true;
  return ci;
}

// The explicit length 4 is needed because the literal begins with a NUL byte. The `const char*`
// constructor would stop there and give an empty string.
std::string StubHandler::efuseDump() { return std::string("\x00\x01\xFE\xFF", 4); }

void StubHandler::getUartCom(std::vector<std::string>& r) { record("getUartCom"); r = uartComs(); }
// Returns `usbComs()` whatever `onlyUSB` and `detectTime` are; the arguments only reach the
// recorded line.
void StubHandler::getUartandUSBCom(std::vector<std::string>& r, const ConnPara& para, bool onlyUSB,
                                   int16_t detectTime) {
  record("getUartandUSBCom", para, onlyUSB, detectTime);
  r = usbComs();
}
void StubHandler::getDeviceSN(std::vector<int64_t>& r) { record("getDeviceSN"); r = deviceSNs(); }
void StubHandler::getInfo(ChipInfo& r) { record("getInfo"); r = chipInfo(); }
bool StubHandler::connect(ConnType::type ct, const ConnPara& para) { record("connect", ct, para); return true; }
bool StubHandler::disconnect(ConnType::type ct) { record("disconnect", ct); return true; }
bool StubHandler::isConnectd() { record("isConnectd"); return true; }
bool StubHandler::downloadFirmware(const std::string& p) { record("downloadFirmware", p); return true; }
bool StubHandler::selectFirmwareImg(const ImageInfo& img) { record("selectFirmwareImg", img); return true; }
bool StubHandler::setFirmwareImg(const ImageInfo& img) { record("setFirmwareImg", img); return true; }
void StubHandler::getFirmwareImg(ChipImage& r) { record("getFirmwareImg"); r = chipImage(); }
// An empty `event` list yields an empty result. Every returned element has `result` set true,
// whatever the caller passed in.
void StubHandler::commitFirmware(std::vector<CommitEvent>& r, const std::vector<CommitEvent>& event) {
  record("commitFirmware", event);
  r = event;
  for (CommitEvent& e : r) e.result = true;
}
bool StubHandler::downloadEfuse(const std::string& p, EfuseType::type type, EfuseArea::type area) {
  record("downloadEfuse", p, type, area);
  return true;
}
void StubHandler::dumpEfuse(std::string& r) { record("dumpEfuse"); r = efuseDump(); }
bool StubHandler::writeEfuse(int32_t offset, int32_t size, const std::string& buffer) {
  record("writeEfuse", offset, size, buffer);
  return true;
}
void StubHandler::nvds(std::vector<NVDSInfo>& r, const std::vector<NVDSInfo>& items) {
  record("nvds", items);
  r = items;
  for (NVDSInfo& n : r) n.status = true;
}
bool StubHandler::downloadFlash(const std::string& p, int32_t address, FlashType::type type) {
  record("downloadFlash", p, address, type);
  return true;
}
bool StubHandler::dumpFlash(int32_t address, int32_t length, FlashType::type type, const std::string& out) {
  record("dumpFlash", address, length, type, out);
  return true;
}
bool StubHandler::eraseAllFlash(FlashType::type type) { record("eraseAllFlash", type); return true; }
bool StubHandler::erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type type) {
  record("erasePageFlash", startPage, endPage, type);
  return true;
}
bool StubHandler::configExternalFlash(const ExternalFlash& ex) { record("configExternalFlash", ex); return true; }
// The same id is returned for every flash type.
void StubHandler::getFlashId(std::string& r, FlashType::type type) { record("getFlashId", type); r = "EF4016"; }
void StubHandler::setFlashSize(int64_t startAddr, int32_t size, int16_t productType) {
  record("setFlashSize", startAddr, size, productType);
}
void StubHandler::setNVDSStartAddr(int32_t startAddr) { record("setNVDSStartAddr", startAddr); }
void StubHandler::setNVDSSectors(int32_t sectors) { record("setNVDSSectors", sectors); }
void StubHandler::otpOperate(std::vector<OTPInfo>& r, const std::vector<OTPInfo>& otp) {
  record("otpOperate", otp);
  r = otp;
  for (OTPInfo& o : r) o.status = true;
}
// The real handler ends the process here; the stub only notes the call.
void StubHandler::quit() { record("quit"); }
// Both conversions return a fixed path, independent of `p`.
void StubHandler::hexFileToBinFile(std::string& r, const std::string& p) { record("hexFileToBinFile", p); r = "/tmp/a_fw.bin"; }
void StubHandler::binFileToBinFile(std::string& r, const std::string& p) { record("binFileToBinFile", p); r = "/tmp/b_fw.bin"; }
bool StubHandler::downloadBTFlash(const btConfigInfo& config) { record("downloadBTFlash", config); return true; }
// `enable` is an `int8_t`, so it is recorded as a number through the `int8_t` overload of `put`.
bool StubHandler::BTTranceferConfig(const ConnPara& para, int8_t enable) {
  record("BTTranceferConfig", para, enable);
  return true;
}

}  // namespace idltest
