// Argument values used by several tests; chosen so that a swapped, narrowed
// or sign-lost field shows.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tarvex_types.h"

namespace idltest {

// Each member gets a distinct value. baudate needs more than 16 bits, and deviceSN more than 32,
// so narrowing or swapping any field changes the output.
inline ConnPara sampleConnPara() {
  ConnPara p;
  p.port = "ttyUSB0";
  p.baudate = 921600;
  p.parity = 2;
  p.dataBits = 8;
  p.stopBits = 1;
  p.FlowControl = 3;
  p.Device = "dev";
  p.speed = 4000;
  p.deviceSN = 0x100001234LL;  // beyond 32 bits
  return p;
}

inline ImageInfo sampleImage() {
  ImageInfo i;
  i.index = 9;
  i.pattern = 0xA5A5;
  i.version = 0x0102;
  i.bin_size = 123456;
  i.check_sum = -559038737;  // 0xDEADBEEF as i32
  i.load_addr = 0x01002000;
  i.run_addr = 0x01002100;
  i.spi_access_mode = 1;
  i.boot_config = 2;
  i.comments = "fw-1.2";
  return i;
}

// del has no path and add has no index, so each event also carries defaults. The commitFirmware
// reply check relies on this order.
inline std::vector<CommitEvent> sampleEvents() {
  CommitEvent del;
  del.index = 4;
  del.action = "delete";
  CommitEvent add;
  add.action = "add";
  add.path = "/fw/app_fw.bin";
  return {del, add};
}

inline std::vector<NVDSInfo> sampleNvds() {
  NVDSInfo n;
  n.tagID = 0x12;
  n.size = 2;
  n.value = "A55A";
  n.operation = 0;
  n.start_addr = 0x010FF000;
  n.page_size = 4096;
  return {n};
}

inline std::vector<OTPInfo> sampleOtp() {
  OTPInfo o;
  o.operation = -1;
  o.startAddr = 16;
  o.size = 4;
  o.writeValue = "01020304";
  return {o};
}

// Only some pins are set. The others keep the default Signal, so printed forms mix set and default
// values.
inline ExternalFlash sampleExternalFlash() {
  ExternalFlash f;
  f.type = SPI_TYPE::QSPI;
  f.cs.type = 1;
  f.cs.pin = GPIO_PIN::PIN47;
  f.cs.mux = PIN_MUX::MUX59;
  f.clk.pin = GPIO_PIN::PIN2;
  f.io3.mux = PIN_MUX::MAX;
  f.id = QSPI_ID::ID7;
  return f;
}

inline btConfigInfo sampleBtConfig() {
  btConfigInfo b;
  b.downloadPath = "/fw/bt.hex";
  // Above 32 bits, so a 64-bit address narrowed to 32 bits would show.
  b.downLoadAddress = 0x180000000LL;
  b.powerCtl.type = 1;
  b.powerCtl.pin = GPIO_PIN::PIN5;
  b.powerCtl.level = 1;
  b.btName = "tarvex-dev";
  b.btAddress = 0x0000C0FFEE123456LL;
  return b;
}

// Streams any value with an operator<<, either a record or an enum. Tests compare these strings
// instead of the values themselves.
template <class T>
std::string text(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

}  // namespace idltest
