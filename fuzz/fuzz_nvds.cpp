// NVDS-area patch: any entry list, name and address text, in images cut anywhere
// around the area. The walk is driven on the input bytes themselves too, with
// start and end taken from the input.
#include <QDir>
#include <QFile>
#include <QVector>

#include <cstring>
#include <vector>

#include "fileoperate/binfileoperate.h"
#include "fileoperate/programdir.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogs();
    overrideProgramDir(QString::fromStdString(fuzzsupport::scratchDir()));
    QDir().mkpath(QString::fromStdString(fuzzsupport::scratchDir() + "/temp"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Reader in{data, size};
    const uint8_t sel = in.byte();
    const size_t nameLen = std::min<size_t>(in.byte() % 64, in.n);
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(in.p), int(nameLen));
    in.p += nameLen;
    in.n -= nameLen;
    const size_t addrLen = std::min<size_t>(in.byte() % 16, in.n);
    const QString addr = QString::fromLatin1(reinterpret_cast<const char*>(in.p), int(addrLen));
    in.p += addrLen;
    in.n -= addrLen;
    const uint16_t cut = in.u16();

    // The walk alone, over an exact-size copy of the rest.
    {
        std::vector<unsigned char> list(in.p, in.p + in.n);
        QVector<TLVFileData> entries;
        const unsigned int end = list.empty() ? 0 : unsigned(cut % (list.size() + 1));
        vzBinFileOperate::getBTconfigInfoAndmodify(name, addr, list.data(), sel % 16, end, entries);
    }

    // The whole patch moves a 256 KB image through three files: it runs on every 64th
    // input only (the first one included, so a single input replays it), or the walk
    // above would run at a crawl.
    static unsigned calls = 0;
    if (calls++ % 64 != 0)
        return 0;

    // The whole patch on an image of flash-size code 0 or 1, the list placed after the
    // header and the file cut at or around the end of the area.
    const uint32_t code = sel & 1;
    const uint32_t flash = nvdslayout::FLASH_SIZE_UNIT << code;
    const uint32_t listStart = flash - nvdslayout::AREA_SIZE + nvdslayout::HEADER_LEN;
    const uint32_t imageSize = listStart - 4 + cut % (nvdslayout::AREA_SIZE + 64);
    QByteArray image(int(imageSize), char(0xFF));
    image[int(nvdslayout::FLASH_SIZE_CODE_OFFSET)] = char(code | (sel & 0xF8));
    if (!(sel & 2)) {
        const uint32_t at = listStart - nvdslayout::HEADER_LEN;
        memcpy(image.data() + at, nvdslayout::HEADER, std::min(nvdslayout::HEADER_LEN, imageSize - at));
    }
    if (imageSize > listStart)
        memcpy(image.data() + listStart, in.p, std::min<size_t>(in.n, imageSize - listStart));

    const std::string& dir = fuzzsupport::scratchDir();
    const QString src = QString::fromStdString(dir + "/bt.bin");
    if (!fuzzsupport::writeFile(src.toStdString(), reinterpret_cast<const uint8_t*>(image.constData()),
                                size_t(image.size())))
        abort();
    QString path = src;
    const bool ok = vzBinFileOperate::modifyBTNameAddr(path, name, addr);
    if (ok) {
        QFile out(path);
        if (!out.open(QIODevice::ReadOnly))
            abort();
        const QByteArray patched = out.readAll();
        // Same size; nothing before the entry list moves.
        if (patched.size() != image.size() || memcmp(patched.constData(), image.constData(), listStart) != 0)
            abort();
    }
    if (path != src)
        QFile::remove(path);
    return 0;
}
