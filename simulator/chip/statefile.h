// The chip's lasting memory (flash, external flash, Bluetooth-core flash,
// eFuse, OTP) in a file, so that successive runs of chipsim or of the stand-in probe library see one chip.
#pragma once

#include <string>

#include "chip/chip.h"

namespace sim {

// Written to a temporary file beside `path` and renamed; false on any error.
bool saveChipState(Chip& chip, const std::string& path);
// A missing file leaves the chip as made (true); a file of another family or
// a damaged one is refused (false) and the chip keeps its memory.
bool loadChipState(Chip& chip, const std::string& path);

// The folder a state file at path would be made in ("." for a bare name).
std::string stateFolder(const std::string& path);
// The state is written only at exit or close: a file in a folder that is not
// there would be lost after a run that reported success. The file itself need
// not exist yet.
bool stateFolderExists(const std::string& path);

}  // namespace sim
