/*
 * Saves the chip's lasting memories to a binary file, restores them, and tells whether the file's
 * folder exists. memories() lists five memories with ids 1 to 5 and their erased fill byte. Save
 * and load walk that same list in the same order, so the file's sections must match it one for
 * one. Saving writes only 4096-byte blocks that hold some non-erased byte, through a temporary
 * file and a rename. Loading checks the whole file before it fills each memory with its erased
 * byte and copies the stored blocks in.
 */
#include "chip/statefile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/stat.h>

namespace sim {
namespace {

// "TVXCHIP1", u32 product type, then one section per memory: u32 id, u32 size,
// u32 block count, and per block u32 offset + its bytes. Only blocks that
// differ from the erased value are stored.
const char kMagic[8] = {'T', 'V', 'X', 'C', 'H', 'I', 'P', '1'};
// The last block of a memory whose size is not a multiple of this is shorter.
constexpr std::size_t kBlock = 4096;

struct Memory {
  uint32_t id;
  uint8_t* data;
  std::size_t size;
  uint8_t erased;
};

// A memory the family lacks has size 0 and gives a section with no blocks.
std::vector<Memory> memories(sim::Chip& chip) {
  return {
      {1, chip.flash().data(), chip.flash().size(), 0xFF},
      {2, chip.externalFlash().data(), chip.externalFlash().size(), 0xFF},
      {3, chip.btFlash().data(), chip.btFlash().size(), 0xFF},
      {4, chip.efuse().data(), chip.efuse().size(), 0x00},
      {5, chip.otp().data(), chip.otp().size(), 0xFF},
  };
}

void put32(std::vector<uint8_t>& v, uint32_t x) { sim::putU32(v, x); }

}  // namespace

bool saveChipState(sim::Chip& chip, const std::string& path) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  put32(out, static_cast<uint32_t>(chip.productType()));
  for (const Memory& m : memories(chip)) {
    std::vector<uint32_t> blocks;
    // A 1 MiB flash gives 256 blocks here; one non-erased byte anywhere in a block stores the
    // whole block.
    for (std::size_t at = 0; at < m.size; at += kBlock) {
      const std::size_t n = std::min(kBlock, m.size - at);
      for (std::size_t i = 0; i < n; ++i)
        if (m.data[at + i] != m.erased) {
          blocks.push_back(static_cast<uint32_t>(at));
          break;
        }
    }
    put32(out, m.id);
    put32(out, static_cast<uint32_t>(m.size));
    put32(out, static_cast<uint32_t>(blocks.size()));
    for (uint32_t at : blocks) {
      put32(out, at);
      // No per-block length is written; the loader works it out again from the offset and the
      // memory size.
      out.insert(out.end(), m.data + at, m.data + at + std::min(kBlock, m.size - at));
    }
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  // The old file is replaced only by this rename, after the whole temporary file was written and
  // flushed.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool loadChipState(sim::Chip& chip, const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return true;
  const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  auto take32 = [&](uint32_t& x) {
    if (at + 4 > in.size()) return false;
    x = sim::getU32(&in[at]);
    at += 4;
    return true;
  };
  uint32_t type = 0;
  if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) return false;
  at = sizeof kMagic;
  // A file saved for another product type is refused before any section is read.
  if (!take32(type) || static_cast<int>(type) != chip.productType()) return false;

  // Check the whole file before touching the chip.
  struct Block {
    uint8_t* dst;
    std::size_t src;
    std::size_t n;
  };
  std::vector<Block> blocks;
  for (const Memory& m : memories(chip)) {
    uint32_t id = 0, size = 0, count = 0;
    if (!take32(id) || !take32(size) || !take32(count) || id != m.id || size != m.size) return false;
    for (uint32_t b = 0; b < count; ++b) {
      uint32_t offset = 0;
      // Offsets must be block-aligned and inside the memory, as saveChipState writes them, so an
      // offset of 0x1800 is rejected.
      if (!take32(offset) || offset % kBlock != 0 || offset >= m.size) return false;
      const std::size_t n = std::min(kBlock, m.size - offset);
      if (at + n > in.size()) return false;
      blocks.push_back({m.data + offset, at, n});
      at += n;
    }
  }
  // Bytes left after the last section also make the file invalid.
  if (at != in.size()) return false;
  for (const Memory& m : memories(chip))
    if (m.size > 0) std::memset(m.data, m.erased, m.size);  // a family without that memory has none
  // Memories were cleared only after the whole file passed its checks, so blocks missing from the
  // file read as erased, just as when the file was saved.
  for (const Block& b : blocks) std::memcpy(b.dst, &in[b.src], b.n);
  return true;
}

std::string stateFolder(const std::string& path) {
  // "a/b/c" gives "a/b", "/state" gives "/", and "state" gives ".".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool stateFolderExists(const std::string& path) {
  struct stat folder {};
  return ::stat(stateFolder(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

}  // namespace sim
