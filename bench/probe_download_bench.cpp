// `programmer program` of a 1 MB image through the stand-in probe library, as a user runs
// it: the whole process with its progress lines (read through a pipe) and its log folder.
// Host throughput: the simulated chip answers at once, so this is what the host adds to a
// real link's wire time. The process also connects and starts the DFU stub, with the real
// pauses of both, so the download is timed by the process's own log: from its line
// "downloadFirmware" to its line "Program firmware success!". Best of five runs.
#include "benchprocess.h"
#include "stubcopy.h"
#include "tests/link/imagesample.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr unsigned int kFlashBase = 0x00200000;  // product type 5, 1 MB of flash
constexpr unsigned int kLoad = kFlashBase + 0x4000;
constexpr unsigned int kBig = 1000000;  // 1 MB: fits the flash beside the boot area

bool fail(const std::string& what)
{
    std::fprintf(stderr, "probe_download_bench: %s\n", what.c_str());
    return false;
}

bool writeFile(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

// Seconds into the day of the first log line in text that ends with what; negative if none.
double stampOf(const QString& text, const QString& what)
{
    // glog's prefix: severity, yyyymmdd, hh:mm:ss.uuuuuu, thread, file:line]
    const QRegularExpression line(QStringLiteral("^I\\d{8} (\\d\\d):(\\d\\d):(\\d\\d\\.\\d{6}) .*\\] ") +
                                      QRegularExpression::escape(what) + QStringLiteral("$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble();
}

struct Run {
    double download = -1;  // seconds from the log, negative when its lines are not there
    double process = 0;    // seconds of the whole process
};

// One `programmer program` in a fresh working folder (a fresh chip, stub files, a log
// folder of its own); false on failure.
bool programOnce(const QTemporaryDir& root, int run, const Bytes& image, Run& result)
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
    // The log files in the order they were started (their names end with the time).
    QString log;
    const QDir logDir(folder + "/log_programmer");
    for (const QString& name : logDir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile f(logDir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(f.readAll());
    }
    const double start = stampOf(log, QStringLiteral("downloadFirmware"));
    const double end = stampOf(log, QStringLiteral("Program firmware success!"));
    result.process = r.seconds;
    if (start >= 0 && end >= 0)
        result.download = end >= start ? end - start : end + 86400 - start;  // past midnight
    QDir(folder).removeRecursively();
    return true;
}

}  // namespace

int main()
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const Bytes image = afterBuildSample(kLoad, kBig, "bench");
    double download = 1e9, process = 1e9;
    for (int run = 0; run < 5; ++run) {
        Run r;
        if (!programOnce(root, run, image, r))
            return 1;
        if (r.download < 0) {
            fail("the log does not hold the start and the end of the download");
            return 1;
        }
        process = std::min(process, r.process);
        download = std::min(download, r.download);
    }
    const double mbps = kBig / download / 1e6;
    std::printf("ROW\tprogrammer program 1 MB, stand-in probe\t%.1f MB/s\t>= 35 MB/s\t%s\n", mbps,
                mbps >= 35 ? "met" : "NOT met");
    std::printf("ROW\t  download and whole process (connect, stub start)\t%.0f/%.0f ms\t-\t-\n", download * 1e3,
                process * 1e3);
    return 0;
}
