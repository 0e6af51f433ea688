// The file conversions of the service: a client's build output to the image
// the programmer downloads. Both handlers answer through these.
#pragma once

#include <string>

// Intel HEX to an after-build (or RAM) image; out gets the new path, or stays
// empty on failure. keepFlat leaves the intermediate flat image on disk.
void convertHexFileForService(std::string& out, const std::string& hexFilePath, bool keepFlat);
// Flat build output to an after-build (or RAM) image.
void convertBinFileForService(std::string& out, const std::string& binFilePath);
