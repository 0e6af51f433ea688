// HEX -> flat image: our reader against objcopy on the same generated file, both
// timed in this one run (best of several rounds each), reported as a time ratio.
// Prints one table row: "ROW<TAB>what<TAB>figure<TAB>target<TAB>verdict".
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <glog/logging.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "chipInfo/chipinfo.h"
#include "fileoperate/filefactory.h"
#include "fileoperate/fileoperatebase.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Intel HEX text of at least targetBytes: 16-byte records from 0x01000000 on, an
// extended linear record at each 64 KB step, a few gaps, an end record.
QByteArray makeHex(size_t targetBytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::mt19937 rng(7);
    QByteArray text;
    text.reserve(int(targetBytes + 64));
    auto put = [&](const uint8_t* b, int n) {
        text.append(':');
        uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            text.append(digits[b[i] >> 4]);
            text.append(digits[b[i] & 15]);
            sum = uint8_t(sum + b[i]);
        }
        const uint8_t c = uint8_t(0x100 - sum);
        text.append(digits[c >> 4]);
        text.append(digits[c & 15]);
        text.append("\r\n");
    };
    uint32_t addr = 0x01000000;
    uint32_t upper = 0xFFFFFFFF;
    while (size_t(text.size()) < targetBytes) {
        if ((addr >> 16) != upper) {
            upper = addr >> 16;
            const uint8_t rec[6] = {2, 0, 0, 4, uint8_t(upper >> 8), uint8_t(upper)};
            put(rec, 6);
        }
        uint8_t rec[20] = {16, uint8_t(addr >> 8), uint8_t(addr), 0};
        for (int i = 0; i < 16; ++i)
            rec[4 + i] = uint8_t(rng());
        put(rec, 20);
        addr += 16;
        if (rng() % 512 == 0)
            addr += 16 * (1 + rng() % 64);  // a gap to fill
    }
    text.append(":00000001FF\r\n");
    return text;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Wall time of one objcopy run; negative when it fails.
double timeObjcopy(const std::string& in, const std::string& out)
{
    const char* argv[] = {"objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xFF",
                          in.c_str(), out.c_str(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds(Clock::now() - t0);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char** argv)
{
    FLAGS_minloglevel = google::GLOG_WARNING;
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString hexPath = dir.path() + "/bench.hex";
    {
        QFile f(hexPath);
        const QByteArray text = makeHex(8u << 20);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return 1;
    }
    const std::string in = hexPath.toStdString();
    const std::string ref = (dir.path() + "/ref.bin").toStdString();

    chipInfo::m_productType = CHIP_TARVEX;
    chipInfo::setFlashInfo(0x01000000, 16384);
    std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_HEX));
    if (!op)
        return 1;

    double ours = 1e9, theirs = 1e9;
    std::string out;
    for (int r = 0; r < rounds; ++r) {
        fileDataInfo info;
        const auto t0 = Clock::now();
        const bool ok = op->fileConvert(out, info, in);
        ours = std::min(ours, seconds(Clock::now() - t0));
        const double t = timeObjcopy(in, ref);
        if (!ok || t < 0) {
            fprintf(stderr, "hex_bench: %s failed\n", ok ? "objcopy" : "our reader");
            return 1;
        }
        theirs = std::min(theirs, t);
    }
    // Same bytes, or the figure means nothing.
    if (readAll(QString::fromStdString(out)) != readAll(QString::fromStdString(ref))) {
        fprintf(stderr, "hex_bench: flat image differs from objcopy's\n");
        return 1;
    }
    const double ratio = ours / theirs;
    printf("hex_bench: ours %.1f ms, objcopy %.1f ms (best of %d)\n", ours * 1e3, theirs * 1e3, rounds);
    printf("ROW\tHEX -> flat image, 8 MB HEX, time vs objcopy\t%.2fx\t<= 1.00x\t%s\n", ratio,
           ratio <= 1.0 ? "met" : "NOT met");
    return 0;
}
