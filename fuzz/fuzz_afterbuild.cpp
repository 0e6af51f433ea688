// After-build reader and conversion: any file as a build output or after-build image,
// in flash or RAM windows of every chip family.
#include <QFile>

#include <memory>

#include "chipInfo/chipinfo.h"
#include "fileoperate/binfileoperate.h"
#include "fileoperate/filefactory.h"
#include "fuzzsupport.h"

TARVEX_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Reader in{data, size};
    const uint8_t sel = in.byte();
    fuzzsupport::selectProduct(sel);
    QByteArray file(reinterpret_cast<const char*>(in.p), int(in.n));

    // The in-memory readers first.
    vzBinFileOperate reader;
    {
        QByteArray copy = file;
        tagImgInfo img{};
        if (reader.getImageInfoFormData(copy, &img))
            reader.checkImageInfo(&img);
        tagAppInfo app{};
        if (reader.getAppInfoFormData(copy, &app) && reader.checkAppInfo(&app)) {
            const int before = copy.size();
            if (!reader.toAfterBuildBinData(QStringLiteral("name"), copy, &app, BIN_FORMAT_ORIGINAL,
                                            BIN_FORMAT_AFTER_BUILD))
                abort();
            // Padded to 16, then the 48-byte trailer found again by the reader.
            const int body = (before + 15) / 16 * 16;
            tagImgInfo back{};
            if (copy.size() != body + 48 || !reader.getImageInfoFormData(copy, &back) ||
                back.bin_size != uint32_t(body) || back.load_addr != app.load_addr)
                abort();
        }
    }

    // The file path: load address, format check, conversion, run address. Files cost far
    // more than the readers: every 16th input only, the first one included (so a single
    // input replays it).
    static unsigned calls = 0;
    if (calls++ % 16 != 0)
        return 0;
    const std::string& dir = fuzzsupport::scratchDir();
    const QString path = QString::fromStdString(dir + ((sel & 0x80) ? "/fw.hex_temp.bin" : "/fw.bin"));
    if (!fuzzsupport::writeFile(path.toStdString(), in.p, in.n))
        abort();
    std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_BIN));
    if (!op)
        abort();
    std::string out;
    fileDataInfo info;
    if (op->fileConvert(out, info, path.toStdString()) && out != path.toStdString())
        QFile::remove(QString::fromStdString(out));
    unsigned int run = 0;
    vzBinFileOperate::getRunAddrFormFile(path, run);
    QFile::remove(path);
    return 0;
}
