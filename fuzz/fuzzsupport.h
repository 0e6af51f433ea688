#pragma once
// Shared pieces of the fuzz targets: quiet logging, a private scratch folder, file helpers.
#include <glog/logging.h>

#include "chipInfo/chipinfo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

// Failures are the normal outcome of hostile input: their log lines only slow the run.
inline void quietLogs()
{
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
}

// Starts from the chip description's start values with one of the five chip families.
inline void selectProduct(uint8_t sel)
{
    static const uint32_t types[] = {CHIP_TARVEX, CHIP_KOVU, CHIP_ZENTA, CHIP_TARVEX2, CHIP_TARVEX2BT};
    chipInfo::reset();
    chipInfo::m_productType = types[sel % 5];
}

// A folder of this process's own, on tmpfs when there is one; removed at exit.
inline const std::string& scratchDir()
{
    static const std::string dir = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string templ = base + "/tarvex-fuzz-XXXXXX";
        if (!mkdtemp(&templ[0]))
            abort();
        static std::string removeAtExit;
        removeAtExit = templ;
        atexit([] { (void)!system(("rm -rf '" + removeAtExit + "'").c_str()); });
        return templ;
    }();
    return dir;
}

inline bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Reads bytes from the front of the input; zero once it runs out.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
};

}  // namespace fuzzsupport

// The initialisation of targets that need nothing beyond quiet logs.
#define TARVEX_FUZZ_QUIET_INITIALIZE()                  \
    extern "C" int LLVMFuzzerInitialize(int*, char***) \
    {                                                  \
        fuzzsupport::quietLogs();                      \
        return 0;                                      \
    }
