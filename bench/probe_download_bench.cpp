// Firmware download of 1 MB through the stand-in probe library and the started DFU stub:
// host-side throughput (the simulated chip answers at once, so this is what the host adds
// to a real link's wire time), with the frame dumps logged as the programmer logs them.
// Best of three downloads.
#include "chipInfo/chipinfo.h"
#include "jlink/jlinkagency.h"
#include "link/command.h"
#include "link/sleeper.h"
#include "chip/chip.h"
#include "jlink/simprobe.h"
#include "tests/link/imagesample.h"
#include "benchsetup.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

int main()
{
    QTemporaryDir work;
    if (!startLikeProgrammer(work))
        return 1;

    // A fresh chip for each run: a second image over the first would be refused.
    const unsigned int size = 1000000;  // 1 MB: fits the 1 MiB flash beside the boot area
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        simprobe::Scenario s;
        s.family = 5;
        simprobe::configure(s);
        chipInfo::m_productType = CHIP_TARVEX2BT;
        cjLinkAgency agency("BLE");
        unsigned int sn = 0;
        {
            // The start's fixed pauses are not part of the download.
            ScopedSleeper quick([](unsigned int) {});
            if (agency.connect(4000, sn, false) != 0 || agency.gotoDFU() != 0) {
                std::fprintf(stderr, "probe_download_bench: connect or DFU start failed\n");
                return 1;
            }
        }
        const sim::Profile& p = *simprobe::chip()->profile();
        chipInfo::setFlashInfo(p.flashBase, p.flashSize / 1024);
        const Bytes image = afterBuildSample(p.flashBase + 0x4000, size, "bench");
        QFile f(work.filePath("bench_fw.bin"));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        f.close();

        // A download logs about 3 MB, so the log file is started anew once per run; the log
        // names its files by the second, and a second new file within the same second cannot
        // be made (its lines would be lost). A real link needs seconds per megabyte.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        Command cmd;
        cmd.setConnection(&agency);
        // The progress lines go to standard output: kept out of the table.
        std::streambuf* saved = std::cout.rdbuf();
        std::ostringstream sink;
        std::cout.rdbuf(sink.rdbuf());
        const auto t0 = std::chrono::steady_clock::now();
        const int r = cmd.downloadFirmware(f.fileName());
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout.rdbuf(saved);
        cmd.setConnection(nullptr);
        if (r != 0 || simprobe::chip()->readFlash(p.flashBase + 0x4000, image.size()) != image) {
            std::fprintf(stderr, "probe_download_bench: download failed (%d)\n", r);
            return 1;
        }
        agency.disconnect();
        best = std::min(best, secs);
    }
    const double mbps = size / best / 1e6;
    std::printf("ROW\tfirmware download 1 MB, stand-in probe\t%.1f MB/s\t>= 35 MB/s\t%s\n", mbps,
                mbps >= 35 ? "met" : "NOT met");
    return 0;
}
