// `programmer program` of a 1 MB image through the stand-in probe library, as a user runs
// it: the whole process with its progress lines (read through a pipe) and its log folder.
// Host throughput: the simulated chip answers at once, so this is what the host adds to a
// real link's wire time. The process also connects and starts the DFU stub, with the
// real pauses of both; those are taken out by timing the same command with a small image:
// throughput = (1 MB - small) / (time of 1 MB - time of small), best of five each.
#include "benchprocess.h"
#include "stubcopy.h"
#include "tests/link/imagesample.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr unsigned int kFlashBase = 0x00200000;  // product type 5, 1 MB of flash
constexpr unsigned int kLoad = kFlashBase + 0x4000;
constexpr unsigned int kBig = 1000000;  // 1 MB: fits the flash beside the boot area
constexpr unsigned int kSmall = 16 * 1024;

int fail(const std::string& what)
{
    std::fprintf(stderr, "probe_download_bench: %s\n", what.c_str());
    return -1;
}

bool writeFile(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

// One `programmer program` in a fresh working folder (a fresh chip, stub files, a log
// folder of its own); the seconds it took, negative on failure.
double programOnce(const QTemporaryDir& root, int run, const Bytes& image)
{
    const QString folder = root.filePath(QStringLiteral("run%1").arg(run));
    if (!QDir().mkpath(folder + "/config") || !copyStubFolders(folder) ||
        !QFile::copy(QStringLiteral(TARVEX_SOURCE_DIR "/config/flash_id.json"), folder + "/config/flash_id.json") ||
        !writeFile(folder + "/fw.bin", image))
        return fail("cannot prepare " + folder.toStdString());
    QFile scenario(folder + "/probe.json");
    if (!scenario.open(QIODevice::WriteOnly) || scenario.write("{ \"family\": 5 }\n") <= 0)
        return fail("cannot write the probe scenario");
    scenario.close();
    const ProcessRun r = runProcess({PROGRAMMER_PATH, "program", "fw.bin", "n", "0x00200000", "1024", "5"},
                                    folder.toStdString(),
                                    {"TARVEX_SIMPROBE_SCENARIO=" + scenario.fileName().toStdString()});
    if (r.exitCode != 0 || r.out.find("100%\nprogram success.") == std::string::npos)
        return fail("programmer program failed (exit " + std::to_string(r.exitCode) + "): " +
                    r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0));
    QDir(folder).removeRecursively();
    return r.seconds;
}

}  // namespace

int main()
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const Bytes big = afterBuildSample(kLoad, kBig, "bench");
    const Bytes small = afterBuildSample(kLoad, kSmall, "bench");
    double tBig = 1e9, tSmall = 1e9;
    for (int run = 0; run < 5; ++run) {
        const double s = programOnce(root, 2 * run, small);
        const double b = programOnce(root, 2 * run + 1, big);
        if (s < 0 || b < 0)
            return 1;
        tSmall = std::min(tSmall, s);
        tBig = std::min(tBig, b);
    }
    const double mbps = (kBig - kSmall) / std::max(tBig - tSmall, 1e-6) / 1e6;
    std::printf("ROW\tprogrammer program 1 MB, stand-in probe\t%.1f MB/s\t>= 35 MB/s\t%s\n", mbps,
                mbps >= 35 ? "met" : "NOT met");
    std::printf("ROW\t  whole process with 1 MB and with 16 KB\t%.0f/%.0f ms\t-\t-\n", tBig * 1e3, tSmall * 1e3);
    return 0;
}
