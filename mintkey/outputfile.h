// Output files of mintkey: written whole or not at all.
#ifndef TARVEX_MINTKEY_OUTPUTFILE_H
#define TARVEX_MINTKEY_OUTPUTFILE_H

#include <cstddef>
#include <string>

enum class OutputKind {
    Public,   // readable as the umask allows
    Secret,   // owner only (0600)
};

constexpr int OUTPUT_CANNOT_OPEN = -1;
constexpr int OUTPUT_WRITE_FAILED = -2;

// Writes the bytes to a temporary file beside path and renames it over path, so an
// existing file is replaced only by complete content. A path that exists as anything
// but a regular file (a folder, a symlink, a device) is refused.
// 0; OUTPUT_CANNOT_OPEN when the file cannot be created (nothing written);
// OUTPUT_WRITE_FAILED when writing or replacing failed (path left as it was).
int writeOutputFile(const std::string& path, const void* data, size_t len, OutputKind kind);

#endif
