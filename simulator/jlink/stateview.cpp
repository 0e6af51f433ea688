// simprobe_state: what the chip behind the stand-in probe library holds after a run.
//
//   simprobe_state SCENARIO [efuse OFFSET FILE | flash ADDRESS FILE]...
//
// Loads the chip the scenario file names (its saved state) and compares each FILE
// with the chip's eFuse from OFFSET or its internal flash from ADDRESS (chip
// addresses, as the programmer uses them). Prints one line per comparison and
// exits 0 only when every one matched.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/profile.h"
#include "jlink/simprobe.h"

namespace {

bool parseNumber(const char* text, uint32_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (!end || *end || end == text || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Compares `file` with `memory` from `at`; prints the verdict line.
bool compare(const char* what, uint32_t shown, const uint8_t* memory, std::size_t memorySize, std::size_t at,
             const char* file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::printf("%s 0x%08X: cannot read %s\n", what, shown, file);
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (at > memorySize || bytes.size() > memorySize - at) {
    std::printf("%s 0x%08X: %s (%zu bytes) does not fit the chip's %zu bytes\n", what, shown, file, bytes.size(),
                memorySize);
    return false;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (memory[at + i] != bytes[i]) {
      std::printf("%s 0x%08X: differs from %s at byte %zu (chip %02X, file %02X)\n", what, shown, file, i,
                  memory[at + i], bytes[i]);
      return false;
    }
  }
  std::printf("%s 0x%08X: holds %s (%zu bytes)\n", what, shown, file, bytes.size());
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: simprobe_state SCENARIO [efuse OFFSET FILE | flash ADDRESS FILE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) return usage();
  if (!simprobe::configureFromFile(argv[1])) {
    std::fprintf(stderr, "simprobe_state: cannot read scenario %s\n", argv[1]);
    return 2;
  }
  sim::Chip* chip = simprobe::chip();
  if (!chip || !chip->profile()) {
    std::fprintf(stderr, "simprobe_state: the scenario names no simulated chip\n");
    return 2;
  }
  const sim::Profile& p = *chip->profile();
  std::printf("chip: product type %d, flash 0x%08X-0x%08X\n", chip->productType(), p.flashBase,
              p.flashBase + p.flashSize - 1);
  bool all = true;
  for (int i = 2; i < argc; i += 3) {
    const std::string kind = argv[i];
    uint32_t where = 0;
    if (!parseNumber(argv[i + 1], where)) return usage();
    if (kind == "efuse") {
      all = compare("eFuse", where, chip->efuse().data(), chip->efuse().size(), where, argv[i + 2]) && all;
    } else if (kind == "flash") {
      if (where < p.flashBase) {
        std::printf("flash 0x%08X: below the flash window\n", where);
        all = false;
        continue;
      }
      all = compare("flash", where, chip->flash().data(), chip->flash().size(), where - p.flashBase, argv[i + 2]) &&
            all;
    } else {
      return usage();
    }
  }
  return all ? 0 : 1;
}
