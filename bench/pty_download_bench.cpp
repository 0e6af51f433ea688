// Firmware download of 1 MB over a pseudo-terminal to chipsim pacing the line at
// 2000000 baud, through the production serial link after a reset-connect with the stub
// start, logging as the programmer logs and writing its progress lines to standard
// output. Wall time of the download against the wire time of the bytes that crossed the
// line both ways (ten bits a byte). Best of two downloads, each to a fresh chip, read
// back afterwards; then one with the log quiet, to show what the log costs.
#include "chipInfo/chipinfo.h"
#include "link/command.h"
#include "link/sleeper.h"
#include "serial/usart.h"
#include "benchsetup.h"
#include "tests/link/imagesample.h"
#include "tests/serial/chipsimprocess.h"

#include <glog/logging.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kBaud = 2000000;
constexpr unsigned int kSize = 1000000;  // 1 MB: fits the 1 MB flash beside the boot area
constexpr unsigned int kFlashBase = 0x00200000;  // family 4
constexpr unsigned int kLoad = kFlashBase + 0x4000;  // after the configuration area

// The production line with a count of the bytes handed to and taken from it.
class CountingLine : public SerialLine
{
public:
    explicit CountingLine(std::unique_ptr<SerialLine> line) : m_line(std::move(line)) {}
    bool open(const QString& name, int baud, int parity, int dataBits, int stopBits, int flow) override
    {
        return m_line->open(name, baud, parity, dataBits, stopBits, flow);
    }
    void close() override { m_line->close(); }
    bool isOpen() const override { return m_line->isOpen(); }
    bool setRequestToSend(bool set) override { return m_line->setRequestToSend(set); }
    bool clear() override { return m_line->clear(); }
    qint64 write(const QByteArray& data) override
    {
        const qint64 n = m_line->write(data);
        if (n > 0)
            sent += static_cast<unsigned long long>(n);
        return n;
    }
    bool flush() override { return m_line->flush(); }
    bool waitForReadyRead(int ms) override { return m_line->waitForReadyRead(ms); }
    QByteArray readAll() override
    {
        const QByteArray data = m_line->readAll();
        received += static_cast<unsigned long long>(data.size());
        return data;
    }

    unsigned long long sent = 0;
    unsigned long long received = 0;

private:
    std::unique_ptr<SerialLine> m_line;
};

int fail(const char* what)
{
    std::fprintf(stderr, "pty_download_bench: %s\n", what);
    return 1;
}

struct Figure {
    double ratio = 1e9;
    double wall = 0;
    double wire = 0;
};

// A fresh chip, reset-connect with the stub start, one download; the better of this and best.
int measure(const QString& folder, Figure& best)
{
    ChipSim sim({"--family", "4", "--pace"});
    if (sim.path.isEmpty())
        return fail("chipsim did not start");
    chipInfo::m_productType = CHIP_TARVEX2;
    chipInfo::setFlashInfo(kFlashBase, 1024);

    auto owned = std::make_unique<CountingLine>(makeQtSerialLine());
    CountingLine* line = owned.get();
    CUsart usart(std::move(owned), makeQtPortLister());
    {
        // The reset and stub start pauses are not part of the download; the
        // chip still needs a moment to take what it was sent.
        ScopedSleeper quick([](unsigned int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20u))); });
        if (usart.connectWithReset(sim.path, 115200, 0, 8, 1, 0) != 0)
            return fail("reset-connect failed");
    }
    if (usart.baudRate() != kBaud)
        return fail("the stub did not take the line to 2000000 baud");

    Command cmd;
    cmd.setConnection(&usart);
    const Bytes image = afterBuildSample(kLoad, kSize, "bench");
    QFile f(QDir(folder).filePath(QStringLiteral("fw.bin")));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size())) !=
            static_cast<qint64>(image.size()))
        return fail("cannot write the image");
    f.close();

    line->sent = line->received = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int r = cmd.downloadFirmware(f.fileName());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double wire = static_cast<double>(line->sent + line->received) * 10.0 / kBaud;
    if (r != 0)
        return fail("download failed");
    Bytes back(image.size());
    if (cmd.dumpFlash(kLoad, kSize, FlashType::internal, back.data()) != 0 || back != image)
        return fail("the flash does not hold the image");
    if (wall / wire < best.ratio)
        best = {wall / wire, wall, wire};
    cmd.setConnection(nullptr);
    usart.disconnect();
    sim.stop();
    return 0;
}

}  // namespace

int main()
{
    QTemporaryDir work;
    if (!startLikeProgrammer(work))
        return fail("cannot prepare the working folder");
    Figure logged;
    for (int run = 0; run < 2; ++run)
        if (measure(work.path(), logged) != 0)
            return 1;
    FLAGS_minloglevel = google::GLOG_ERROR;
    Figure quiet;
    if (measure(work.path(), quiet) != 0)
        return 1;

    std::printf("ROW\tdownload 1 MB, pty at 2000000 baud, wall/wire\t%.3fx\t<= 1.10x\t%s\n", logged.ratio,
                logged.ratio <= 1.10 ? "met" : "NOT met");
    std::printf("ROW\t  wall and wire time of that download\t%.0f/%.0f ms\t-\t-\n", logged.wall * 1e3,
                logged.wire * 1e3);
    std::printf("ROW\t  the same with the log quiet\t%.3fx\t-\t-\n", quiet.ratio);
    return 0;
}
