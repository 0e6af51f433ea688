#ifndef TARVEX_TESTS_SERIAL_TESTFILES_H
#define TARVEX_TESTS_SERIAL_TESTFILES_H

// Files of the serial tests: DFU stub fixtures and after-build images, written
// and read back whole.

#include "chipInfo/chipinfo.h"
#include "fileoperate/imagerecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace testfiles {

using Bytes = std::vector<unsigned char>;

// Stubs run from here in every family's RAM; the stack lies inside RAM too.
constexpr unsigned int STUB_RUN = 0x20001000;
constexpr unsigned int STUB_SP = 0x20008000;

// body bytes followed by the 48-byte trailer of `record` (size and sum filled in).
inline Bytes withTrailer(Bytes body, tagImgInfo record)
{
    record.pattern = imagelayout::img::PATTERN;
    record.version = imagelayout::img::VERSION;
    record.bin_size = static_cast<uint32_t>(body.size());
    record.check_sum = imagelayout::imageChecksum(body.data(), body.size());
    body.resize(body.size() + imagelayout::trailer::SIZE);
    imagelayout::encodeTrailer(record, 0, &body[record.bin_size]);
    return body;
}

// A DFU stub: vector table (stack pointer, entry), body, trailer naming the run address.
inline Bytes stubImage(unsigned int bodySize = 1500)
{
    Bytes body(bodySize, 0);
    le::put32(&body[0], STUB_SP);
    le::put32(&body[4], STUB_RUN + 0x101);
    for (unsigned int i = 8; i < bodySize; ++i)
        body[i] = static_cast<unsigned char>(i * 7 + 3);
    tagImgInfo r{};
    r.load_addr = STUB_RUN;
    r.run_addr = STUB_RUN;
    return withTrailer(body, r);
}

inline Bytes afterBuildImage(unsigned int loadAddr, unsigned int bodySize)
{
    Bytes body(bodySize, 0);
    for (unsigned int i = 0; i < bodySize; ++i)
        body[i] = static_cast<unsigned char>((i * 31 + 7) ^ (i >> 8));
    tagImgInfo r{};
    r.load_addr = loadAddr;
    r.run_addr = loadAddr + 0x100;
    r.spi_access_mode = imagelayout::img::SPI_ACCESS_MODE;
    r.boot_config = imagelayout::img::BOOT_CONFIG_BASE;
    return withTrailer(body, r);
}

inline void writeFile(const QString& path, const Bytes& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size())),
              static_cast<qint64>(content.size()));
}

inline Bytes readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

// A fresh folder that is the working folder while it lives (stubs and files are
// read from there); the chip selection, kept process-wide, starts and ends reset.
class WorkFolder
{
public:
    WorkFolder() : m_previous(QDir::currentPath())
    {
        chipInfo::reset();
        if (m_dir.isValid())
            QDir::setCurrent(m_dir.path());
    }
    ~WorkFolder()
    {
        QDir::setCurrent(m_previous);
        chipInfo::reset();
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

}

#endif
