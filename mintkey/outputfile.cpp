/*
 * Replaces the file at a path with new bytes so that the path holds either its old content or all
 * of the new content. The bytes go into a mkstemp file beside the path, which gets the umask-based
 * mode for public output, is written in full and closed, and is then renamed over the path. Any
 * failure after the temporary file exists unlinks it.
 */
#include "mintkey/outputfile.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t publicMode()
{
    // The umask can only be read by setting it, so it is set to 0 and put straight back; a mask of
    // 022 gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, const unsigned char* p, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int writeOutputFile(const std::string& path, const void* data, size_t len, OutputKind kind)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return OUTPUT_CANNOT_OPEN;

    std::vector<char> tmp(path.begin(), path.end());
    static const char SUFFIX[] = ".XXXXXX";
    tmp.insert(tmp.end(), SUFFIX, SUFFIX + sizeof(SUFFIX));   // with its terminating zero
    // mkstemp creates the file with mode 0600, so a secret is never readable by others.
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        return OUTPUT_CANNOT_OPEN;

    bool ok = true;
    if (kind == OutputKind::Public)
        ok = fchmod(fd, publicMode()) == 0;
    ok = ok && writeAll(fd, static_cast<const unsigned char*>(data), len);
    // close runs even after a failed write so the descriptor is never leaked, and a failed close
    // also counts as a failed write.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tmp.data(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.data());
        return OUTPUT_WRITE_FAILED;
    }
    return 0;
}
