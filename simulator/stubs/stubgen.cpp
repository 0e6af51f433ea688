// Writes the DFU stub files of the simulated chip under the folder given, in
// the chip folders the programmer reads them from.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fileoperate/imagerecords.h"
#include "stubs/stubformat.h"

namespace {

// Lays out kBodySize bytes of filler, puts the header fields over its start, then appends the
// trailer built from a tagImgInfo record. Example: the first row of kStubFiles gives an entry word
// of 0x30010000 + 0x101 = 0x30010101 and a stack word of 0x30020000.
std::vector<uint8_t> stubImage(const simstub::StubFile& s) {
  std::vector<uint8_t> image(simstub::kBodySize + imagelayout::trailer::SIZE, 0);
  // Thumb no-operations as filler.
  for (uint32_t i = 0; i + 1 < simstub::kBodySize; i += 2) {
    image[i] = 0x00;
    image[i + 1] = 0xBF;
  }
  // The header fields overwrite the first 17 bytes of filler, so they must be written after the
  // filler loop.
  le::put32(&image[simstub::kOffStack], s.stackTop);
  le::put32(&image[simstub::kOffEntry], s.runAddress + simstub::kEntryOffset);
  std::memcpy(&image[simstub::kOffMarker], simstub::kMarker, simstub::kMarkerLen);
  image[simstub::kOffFamily] = static_cast<uint8_t>(s.family);
  image[simstub::kOffLink] = s.link;

  tagImgInfo r{};
  r.pattern = imagelayout::img::PATTERN;
  r.version = imagelayout::img::VERSION;
  r.bin_size = simstub::kBodySize;
  // The checksum covers the body only, and it is taken after the header fields are written.
  // Computing it any earlier would checksum filler that is no longer there.
  r.check_sum = imagelayout::imageChecksum(image.data(), simstub::kBodySize);
  r.load_addr = s.runAddress;
  r.run_addr = s.runAddress;
  r.spi_access_mode = imagelayout::img::SPI_ACCESS_MODE;
  r.boot_config = imagelayout::img::BOOT_CONFIG_BASE;
  std::memcpy(r.comments, "dfu stub", 8);
  // The trailer is written straight after the body, filling the imagelayout::trailer::SIZE bytes
  // reserved in the vector.
  imagelayout::encodeTrailer(r, 0, &image[simstub::kBodySize]);
  return image;
}

// Creates each prefix that ends just before a '/', and then the whole path. Scanning starts at
// index 1, so a leading '/' never yields an empty prefix. Example: "out/a/b" tries "out", then
// "out/a", then "out/a/b". A failed mkdir is accepted only when the path already exists as a
// folder.
bool makeDirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0) {
        struct stat st;
        if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  for (const simstub::StubFile& s : simstub::kStubFiles) {
    const std::string path = root + s.path;
    // Every kStubFiles path begins with '/', so rfind always finds a slash. The substring is then
    // the file's folder under root.
    if (!makeDirs(path.substr(0, path.rfind('/')))) {
      std::fprintf(stderr, "cannot create folder for %s\n", path.c_str());
      return 1;
    }
    const std::vector<uint8_t> image = stubImage(s);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    // A short write and a failing close are both reported as one error. Returning 1 stops at the
    // first bad file, and the files already written stay on disk.
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
