// DFU stub files of the simulated chip: what the build writes and what the
// stand-in probe library and the simulated ROM recognise. A stub is a flat
// image ending with the 48-byte image-information trailer:
//   +0  initial main stack pointer (inside the family's RAM)
//   +4  entry point (Thumb address inside the image)
//   +8  marker "TVXSTUB" and the family's product type
//   +16 link byte: 0 probe, 1 serial
// The rest of the body is filler the simulated chip never executes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simstub {

constexpr uint32_t kOffStack = 0;
constexpr uint32_t kOffEntry = 4;
constexpr uint32_t kOffMarker = 8;
constexpr uint32_t kOffFamily = 15;
constexpr uint32_t kOffLink = 16;
constexpr char kMarker[] = "TVXSTUB";  // 7 bytes, the family byte follows
constexpr std::size_t kMarkerLen = 7;
constexpr uint32_t kBodySize = 512;
constexpr uint32_t kEntryOffset = 0x101;  // Thumb bit set

enum Link : uint8_t { kProbe = 0, kSerial = 1 };

struct StubFile {
  const char* path;  // relative to the working directory, leading '/'
  int family;
  Link link;
  uint32_t runAddress;
  uint32_t stackTop;
};

// One row per file the programmer looks for.
constexpr StubFile kStubFiles[] = {
    {"/tarvexconfig/dfu_jlink_c4.bin", 0, kProbe, 0x30010000, 0x30020000},
    {"/kovuconfig/dfu_jlink_kovu_b1.bin", 1, kProbe, 0x20010000, 0x20020000},
    {"/zentaconfig/dfu_jlink_down.bin", 2, kProbe, 0x20004000, 0x2000C000},
    {"/tarvex2config/tarvex2_dfu_jlink.bin", 4, kProbe, 0x20004000, 0x20010000},
    {"/tarvex2btconfig/tarvex2bt_dfu_jlink.bin", 5, kProbe, 0x20004000, 0x20010000},
    {"/tarvex2config/dfu_uart_tarvex2.bin", 4, kSerial, 0x20004000, 0x20010000},
    {"/tarvex2btconfig/tarvex2bt_dfu_uart.bin", 5, kSerial, 0x20004000, 0x20010000},
    {"/zentaconfig/dfu_jlink_down_uart.bin", 2, kSerial, 0x20004000, 0x2000C000},
};

// True when the bytes at p (at least kOffLink + 1 readable) start a stub of that family.
inline bool isStub(const uint8_t* p, int family) {
  for (std::size_t i = 0; i < kMarkerLen; ++i)
    if (p[kOffMarker + i] != static_cast<uint8_t>(kMarker[i])) return false;
  // TarvexIIbt is a TarvexII with a Bluetooth core beside it: the main cores run each other's stubs.
  const int built = p[kOffFamily];
  return built == family || ((built == 4 || built == 5) && (family == 4 || family == 5));
}

}  // namespace simstub
