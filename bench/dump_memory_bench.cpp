// Peak memory of Command::dumpFlash of 32 MB into a file. The simulated chips
// have 1 MB of flash, so a small peer here answers the flash-read requests with
// bytes made from the address; the file is checked against them afterwards.
#include "chipInfo/chipinfo.h"
#include "link/command.h"
#include "link/connection.h"

#include <glog/logging.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kBase = 0x01000000;
constexpr unsigned int kSize = 32u * 1024 * 1024;
constexpr unsigned int kCodeFlashRead = 0x21;

unsigned char flashByte(unsigned int address)
{
    return static_cast<unsigned char>((address * 2654435761u) >> 24);
}

unsigned int get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
unsigned int get32(const unsigned char* p) { return get16(p) | (get16(p + 2) << 16); }
void put16(unsigned char* p, unsigned int v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

// Answers each read request ('Z' 'V', u16 code, u16 N, kind, u32 address,
// u16 n, u16 sum) with status 1, the address and count echoed and n bytes.
class FlashReadPeer : public Connection
{
public:
    int sendReq(unsigned char* frame, unsigned int len) override
    {
        if (len != 15 || frame[0] != 0x5A || frame[1] != 0x56 || get16(frame + 2) != kCodeFlashRead)
            return -1;
        m_address = get32(frame + 7);
        m_count = get16(frame + 11);
        m_pending = true;
        return 0;
    }
    int receiveRsp(unsigned char* buf, unsigned int* len) override
    {
        const unsigned int payload = 7 + m_count;
        const unsigned int total = payload + 8;
        if (!m_pending || total > *len)
            return -1;
        m_pending = false;
        buf[0] = 0x5A;
        buf[1] = 0x56;
        put16(buf + 2, kCodeFlashRead);
        put16(buf + 4, payload);
        buf[6] = 1;
        for (int i = 0; i < 4; ++i)
            buf[7 + i] = static_cast<unsigned char>(m_address >> (8 * i));
        put16(buf + 11, m_count);
        for (unsigned int i = 0; i < m_count; ++i)
            buf[13 + i] = flashByte(m_address + i);
        unsigned int sum = 0;
        for (unsigned int i = 2; i < total - 2; ++i)
            sum += buf[i];
        put16(buf + total - 2, sum & 0xFFFF);
        *len = total;
        return 0;
    }
    int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) override { return receiveRsp(buf, len); }

private:
    unsigned int m_address = 0;
    unsigned int m_count = 0;
    bool m_pending = false;
};

// The process's high-water mark of resident memory, in kB (-1 when unknown).
long peakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The progress lines of 32768 pieces are not part of the figure.
class Discard : public std::streambuf
{
protected:
    int overflow(int c) override { return c; }
};

int fail(const char* what)
{
    std::fprintf(stderr, "dump_memory_bench: %s\n", what);
    return 1;
}

}  // namespace

int main()
{
    FLAGS_minloglevel = google::GLOG_ERROR;
    QTemporaryDir work;
    if (!work.isValid())
        return fail("no working folder");
    chipInfo::m_productType = CHIP_TARVEX;
    chipInfo::setFlashInfo(kBase, kSize / 1024);
    const QString path = work.filePath(QStringLiteral("dump.bin"));

    FlashReadPeer peer;
    Command cmd;
    cmd.setConnection(&peer);
    const long before = peakKb();
    Discard discard;
    std::streambuf* saved = std::cout.rdbuf(&discard);
    const int r = cmd.dumpFlash(kBase, kSize, FlashType::internal, path);
    std::cout.rdbuf(saved);
    const long peak = peakKb();
    cmd.setConnection(nullptr);
    if (r != 0)
        return fail("dumpFlash failed");

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != kSize)
        return fail("the dump has the wrong size");
    unsigned int at = 0;
    while (!file.atEnd()) {
        const QByteArray block = file.read(1 << 20);
        for (int i = 0; i < block.size(); ++i, ++at)
            if (static_cast<unsigned char>(block[i]) != flashByte(kBase + at))
                return fail("the dump does not hold the flash bytes");
    }
    if (before < 0 || peak < 0)
        return fail("no VmHWM in /proc/self/status");

    const double peakMb = peak / 1024.0;
    std::printf("ROW\tdumpFlash 32 MB to a file, peak memory\t%.1f MB\t< 64 MB\t%s\n", peakMb,
                peakMb < 64 ? "met" : "NOT met");
    std::printf("ROW\t  peak memory before the dump\t%.1f MB\t-\t-\n", before / 1024.0);
    return 0;
}
