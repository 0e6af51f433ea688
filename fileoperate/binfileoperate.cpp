/*
 * Reads firmware binaries, decides whether each already carries an image trailer, and writes the
 * files handed to the downloader. fileConvert takes a load address from the trailer record or,
 * failing that, from the app record at a fixed offset. By that address it appends a trailer
 * (flash), copies the input unchanged (RAM) or refuses. The trailer path pads the body, checksums
 * it and encodes an image record built from the app record. modifyBTNameAddr separately rewrites
 * the name and address entries of the TLV list in the last area of a flash image into a
 * timestamped copy, and every output goes through saveDataToFile.
 */
#include "binfileoperate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTime>
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <sys/types.h>

#include "common/namesuffix.h"
#include "fileoperate/programdir.h"

using namespace imagelayout;

namespace {

// Paths go into log lines as UTF-8; the temporary lives to the end of the log statement.
#define U8(qs) (QByteArray((qs).toUtf8()).constData())

// Views the array's bytes as unsigned without copying; the pointer is valid only while the array
// is alive and unmodified.
const uint8_t* bytes(const QByteArray& a)
{
    return reinterpret_cast<const uint8_t*>(a.constData());
}

}  // namespace

// ---------------------------------------------------------------- record readers

bool vzBinFileOperate::getBinFileData(QString path, QByteArray& data)
{
    // Cleared first so every failure leaves data empty rather than holding an earlier file.
    data.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open bin file fail " << U8(path);
        return false;
    }
    data = file.readAll();
    // readAll reports errors only through error(), so the check follows it and a partial read is
    // discarded.
    if (file.error() != QFileDevice::NoError) {
        LOG(ERROR) << "read bin file fail " << U8(path);
        data.clear();
        return false;
    }
    return true;
}

bool vzBinFileOperate::viewBinFile(const QString& path, QFile& file, QByteArray& view)
{
    view.clear();
    file.setFileName(path);
    // size() needs no open file; zero-length files and files too large for an int-sized QByteArray
    // skip mapping and fall back to a plain read.
    const qint64 size = file.size();
    if (size > 0 && size <= std::numeric_limits<int>::max() && file.open(QIODevice::ReadOnly)) {
        if (const uchar* mapped = file.map(0, size)) {
            // fromRawData copies nothing: the view points into the mapping, which lives only while
            // the caller's QFile stays open, so callers keep that QFile in the same scope as the
            // view.
            view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), int(size));
            return true;
        }
        // A failed map leaves the file open, so it is closed before the fallback.
        file.close();
    }
    return getBinFileData(path, view);
}

bool vzBinFileOperate::checkFile(QString path)
{
    return checkFileExist(path.toUtf8().toStdString(), "bin");
}

bool vzBinFileOperate::getAppInfoFormData(QByteArray& data, tagAppInfo* app)
{
    if (!app) {
        LOG(ERROR) << "appinfo null";
        return false;
    }
    if (uint32_t(data.size()) < app::MIN_FILE_SIZE) {
        LOG(ERROR) << "bin len is too short";
        return false;
    }
    *app = decodeAppInfo(bytes(data) + app::FILE_OFFSET);
    return true;
}

bool vzBinFileOperate::getAppInfoFormBin(QString path, tagAppInfo* app)
{
    QByteArray data;
    if (!getBinFileData(path, data)) {
        LOG(ERROR) << "get bin file fail " << U8(path);
        return false;
    }
    return getAppInfoFormData(data, app);
}

bool vzBinFileOperate::checkAppInfo(tagAppInfo* app)
{
    if (!app) {
        LOG(ERROR) << "appinfo null ptr";
        return false;
    }
    if (app->pattern != app::PATTERN) {
        LOG(ERROR) << "app pattern is error";
        return false;
    }
    // The checksum is recomputed from the decoded fields; the pattern check comes first, so a file
    // without a record logs a pattern error rather than a checksum error.
    if (appInfoChecksum(*app) != app->check_sum) {
        LOG(ERROR) << "app checksum is error";
        return false;
    }
    return true;
}

bool vzBinFileOperate::getImageInfoFormData(QByteArray& data, tagImgInfo* img)
{
    if (!img) {
        LOG(ERROR) << "imginfo null";
        return false;
    }
    size_t at = 0;
    // findImageInfo sets at to the record's offset; TooShort, TooShortForSecure and NoMarker all
    // mean no record, and NoMarker is logged only as information because plain builds lack one.
    switch (findImageInfo(bytes(data), size_t(data.size()), &at)) {
    case InfoLookup::TooShort:
        LOG(ERROR) << "data len too short";
        return false;
    case InfoLookup::TooShortForSecure:
        LOG(ERROR) << "data len too short, maybe original";
        return false;
    case InfoLookup::NoMarker:
        LOG(INFO) << "not security mode";
        return false;
    case InfoLookup::Trailer:
    // Both found layouts decode from the offset at; the pattern is still checked by the caller.
    case InfoLookup::Secure:
        *img = decodeImgInfo(bytes(data) + at, true);
        return true;
    }
    // Keeps a return for values outside the listed cases.
    return false;
}

bool vzBinFileOperate::checkImageInfo(tagImgInfo* img)
{
    if (!img) {
        LOG(ERROR) << "imginfo null";
        return false;
    }
    if (img->pattern != img::PATTERN) {
        LOG(ERROR) << "imginfo pattern error";
        return false;
    }
    return true;
}

bool vzBinFileOperate::checkBinFileInfo(QString path, binFormat& fmt)
{
    QFile file;
    QByteArray data;
    if (!viewBinFile(path, file, data)) {
        LOG(ERROR) << "get bin file fail " << U8(path);
        return false;
    }
    // fmt stays ORIGINAL when no record is found, so a plain build returns true; only a found
    // record with a wrong pattern fails.
    fmt = BIN_FORMAT_ORIGINAL;
    tagImgInfo img{};
    if (getImageInfoFormData(data, &img)) {
        if (!checkImageInfo(&img)) {
            LOG(INFO) << "imageinfo err";
            return false;
        }
        fmt = BIN_FORMAT_AFTER_BUILD;
    }
    return true;
}

bool vzBinFileOperate::getLoadAddress(QString path, unsigned int& addr)
{
    addr = 0;
    QFile file;
    QByteArray data;
    if (!viewBinFile(path, file, data)) {
        LOG(ERROR) << "get bin file fail " << U8(path);
        return false;
    }
    tagImgInfo img{};
    if (getImageInfoFormData(data, &img)) {
        if (!checkImageInfo(&img)) {
            LOG(INFO) << "imageinfo err";
            return false;
        }
        // A trailer record wins; the app record is read only when no trailer record is found.
        addr = img.load_addr;
    } else {
        tagAppInfo app{};
        if (!getAppInfoFormData(data, &app)) {
            LOG(ERROR) << "get app info fail " << U8(path);
            return false;
        }
        // Only the pattern: a build whose checksum is off still has a usable load address.
        if (app.pattern != app::PATTERN) {
            LOG(ERROR) << "get app info pattern fail " << U8(path);
            return false;
        }
        addr = app.load_addr;
    }
    LOG(INFO) << "addr:" << addr;
    return true;
}

bool vzBinFileOperate::getRunAddrFormFile(QString path, unsigned int& addr)
{
    addr = 0;
    QFileInfo info(path);
    if (!info.exists()) {
        LOG(ERROR) << "firmware not exsit";
        return false;
    }
    if (info.suffix() != QLatin1String("bin")) {
        LOG(ERROR) << "the suffix of firmware is wrong,it should be .bin";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open DFU firmware failed";
        return false;
    }
    QByteArray data = file.readAll();
    const uint32_t n = uint32_t(data.size());
    // The trailer is the last trailer::SIZE bytes and must start with the image pattern; the size
    // test runs first so a short file is never indexed before its start.
    if (file.error() != QFileDevice::NoError || n < trailer::SIZE ||
        le::get16(bytes(data) + n - trailer::SIZE) != img::PATTERN) {
        LOG(ERROR) << "Invalid firmware format!";
        return false;
    }
    // The run address is read at OFF_RUN_ADDR inside the trailer.
    addr = le::get32(bytes(data) + n - trailer::SIZE + img::OFF_RUN_ADDR);
    return true;
}

bool vzBinFileOperate::checkAppPatternFormBinFile(QString path)
{
    if (!checkFile(path)) {
        LOG(ERROR) << "check file fail " << U8(path);
        return false;
    }
    tagAppInfo app{};
    if (!getAppInfoFormBin(path, &app)) {
        LOG(ERROR) << "get app info fail " << U8(path);
        return false;
    }
    // Only the pattern is compared; the checksum is not checked here.
    return app.pattern == app::PATTERN;
}

// ---------------------------------------------------------------- conversions

QString vzBinFileOperate::outputBase(const QString& in)
{
    QString base = in;
    // Strips one of _temp.bin or .bin, then a .hex: "fw.hex_temp.bin", "fw.hex" and "fw.bin" all
    // give "fw". Matching is case-sensitive, so "FW.BIN" is kept whole.
    if (base.endsWith(STR_NAME_TEMP_BIN, Qt::CaseSensitive))
        base.chop(STR_NAME_TEMP_BIN.size());
    else if (base.endsWith(STR_NAME_BIN, Qt::CaseSensitive))
        base.chop(STR_NAME_BIN.size());
    if (base.endsWith(STR_NAME_HEX, Qt::CaseSensitive))
        base.chop(STR_NAME_HEX.size());
    return base;
}

bool vzBinFileOperate::fileConvert(std::string& out, fileDataInfo& info, const std::string& in)
{
    out.clear();
    const QString inPath = QString::fromUtf8(in.c_str(), int(in.size()));
    const QString base = outputBase(inPath);

    unsigned int load = 0;
    if (!getLoadAddress(inPath, load)) {
        LOG(ERROR) << "get bin file load address fail " << in;
        return false;
    }
    // loadAddress is set even when the conversion later fails.
    info.loadAddress = load;

    // The flash window is inclusive at both ends; an address in neither window fails below with
    // FILE_DATA_NONE.
    if (m_addr.flashStart <= load && load <= m_addr.flashEnd) {
        info.dataType = FILE_DATA_FLASH;
        binFormat fmt = BIN_FORMAT_ORIGINAL;
        if (!checkBinFileInfo(inPath, fmt)) {
            LOG(ERROR) << "bin info check fail";
            return false;
        }
        if (fmt == BIN_FORMAT_AFTER_BUILD) {
            // A file that already carries a valid trailer is used as it is: out names the input
            // and nothing is written.
            out = in;
            LOG(INFO) << "afterbuild bin format file";
            return true;
        }
        // The output sits beside the input as base plus _fw.bin, replacing any earlier file of
        // that name.
        const QString target = base + STR_NAME_AFTER_BUILD_BIN;
        if (!binFileExchange(inPath, target, BIN_FORMAT_ORIGINAL, BIN_FORMAT_AFTER_BUILD)) {
            LOG(ERROR) << "bin to bin fail:" << in;
            return false;
        }
        out = target.toUtf8().toStdString();
        return true;
    }

    if (m_addr.isInRamAddr(load)) {
        info.dataType = FILE_DATA_RAM;
        if (!checkFile(inPath)) {
            LOG(ERROR) << "file error" << in;
            return false;
        }
        QByteArray data;
        if (!getBinFileData(inPath, data)) {
            LOG(ERROR) << "get bin file fail " << in;
            return false;
        }
        // The probe would write past the end of the chip's RAM.
        if (!m_addr.ramHolds(load, static_cast<uint64_t>(data.size()))) {
            LOG(ERROR) << "ram image out of ram window: load addr 0x" << std::hex << load << " size 0x"
                       << data.size();
            return false;
        }
        // A RAM image is the input as it is: no padding, no trailer.
        const QString target = base + STR_NAME_RAM_BIN;
        if (!saveDataToFile(target, data))
            return false;
        out = target.toUtf8().toStdString();
        return true;
    }

    info.dataType = FILE_DATA_NONE;
    LOG(ERROR) << "file err to bin fail:" << in;
    LOG(ERROR) << "load addr 0x:" << std::hex << load;
    return false;
}

bool vzBinFileOperate::binFileExchange(QString in, QString out, binFormat inFmt, binFormat outFmt)
{
    if (!checkFile(in)) {
        LOG(ERROR) << "file error" << U8(in);
        return false;
    }
    QByteArray data;
    if (!getBinFileData(in, data)) {
        LOG(ERROR) << "get bin file fail " << U8(in);
        return false;
    }
    tagAppInfo app{};
    tagAppInfo* appPtr = nullptr;
    // Only the original-to-after-build direction reads the app record; for any other pair appPtr
    // stays null, so toAfterBuildBinData only pads when inFmt is not ORIGINAL and fails when it
    // is.
    if (inFmt == BIN_FORMAT_ORIGINAL && outFmt == BIN_FORMAT_AFTER_BUILD) {
        if (!getAppInfoFormData(data, &app)) {
            LOG(ERROR) << "get app info fail " << U8(in);
            return false;
        }
        if (!checkAppInfo(&app)) {
            LOG(ERROR) << "check app info fail " << U8(in);
            return false;
        }
        appPtr = &app;
    }
    // baseName() drops the directory and everything from the first dot; it is used only to fill an
    // empty comments field.
    if (!toAfterBuildBinData(QFileInfo(in).baseName(), data, appPtr, inFmt, outFmt)) {
        LOG(ERROR) << "to afterbuild bin fail " << U8(in);
        return false;
    }
    return saveDataToFile(out, data);
}

bool vzBinFileOperate::toAfterBuildBinData(QString baseName, QByteArray& data, void* appInfo, binFormat inFmt,
                                           binFormat outFmt)
{
    // Padding comes first so the checksum and bin_size cover the padded body: if BODY_ALIGN were
    // 16, 1000 bytes (rest 8) would get eight zeros and become 1008.
    const int rest = data.size() % int(trailer::BODY_ALIGN);
    if (rest != 0)
        data.append(QByteArray(int(trailer::BODY_ALIGN) - rest, '\0'));

    const uint32_t sum = imageChecksum(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));

    // Any other input format ends here with the data only padded and no trailer.
    if (inFmt != BIN_FORMAT_ORIGINAL)
        return true;
    if (!appInfo) {
        LOG(ERROR) << "appinfo null";
        return false;
    }
    // An ORIGINAL input bound for any format but AFTER_BUILD is likewise returned padded only.
    if (outFmt != BIN_FORMAT_AFTER_BUILD)
        return true;

    tagAppInfo* app = static_cast<tagAppInfo*>(appInfo);
    tagImgInfo img{};
    if (!appInfo2ImageInfo(app, &img, uint32_t(data.size()), sum, img::VERSION)) {
        LOG(ERROR) << "appinfo to imginfo fail";
        return false;
    }

    // The app record's comments are kept if any byte is set; only an all-zero field is filled from
    // the file name.
    bool blank = true;
    for (uint8_t b : img.comments)
        blank = blank && b == 0;
    if (blank) {
        // Whole characters of the file's base name only, never a cut multi-byte sequence.
        uint32_t used = 0;
        int chars = 0;
        // Characters are encoded one at a time so the byte budget stops before a character that
        // would not fit whole: with 3 bytes left, a 4-byte character ends the copy and the rest of
        // the field stays zero.
        for (uint ch : baseName.toUcs4()) {
            if (chars == int(img::COMMENTS_LEN))
                break;
            QByteArray enc = QString::fromUcs4(&ch, 1).toUtf8();
            if (used + uint32_t(enc.size()) > img::COMMENTS_LEN)
                break;
            memcpy(img.comments + used, enc.constData(), size_t(enc.size()));
            used += uint32_t(enc.size());
            ++chars;
        }
    }

    uint8_t tail[trailer::SIZE];
    // build_word2 is encoded into the trailer beside the image record, and the trailer goes after
    // the padded body, so the file grows by trailer::SIZE.
    encodeTrailer(img, app->build_word2, tail);
    data.append(reinterpret_cast<const char*>(tail), int(trailer::SIZE));
    return true;
}

bool vzBinFileOperate::appInfo2ImageInfo(tagAppInfo* app, tagImgInfo* img, uint32_t binSize, uint32_t checkSum,
                                         uint16_t version)
{
    if (!app || !img)
        return false;
    // Only the addresses, boot config and comments come from the app record; index is always 0 and
    // the version is the caller's.
    img->pattern = img::PATTERN;
    img->version = version;
    img->bin_size = binSize;
    img->check_sum = checkSum;
    img->load_addr = app->load_addr;
    img->run_addr = app->run_addr;
    img->spi_access_mode = img::SPI_ACCESS_MODE;
    img->boot_config = bootConfigFromApp(*app);
    memcpy(img->comments, app->comments, img::COMMENTS_LEN);
    img->index = 0;
    return true;
}

bool vzBinFileOperate::saveDataToFile(QString path, QByteArray& data)
{
    // Unbuffered: a short write shows in write()'s count instead of vanishing in a later flush.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        LOG(ERROR) << "open bin file fail " << U8(path);
        return false;
    }
    // On a short write cancelWriting discards the temporary, so a file already at path is left as
    // it was.
    if (file.write(data) != data.size()) {
        LOG(ERROR) << "write bin file fail " << U8(path);
        file.cancelWriting();
        return false;
    }
    // commit renames the finished temporary over path; until then readers see the old file.
    if (!file.commit()) {
        LOG(ERROR) << "write bin file fail " << U8(path);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- NVDS patch

namespace {

bool makeNameEntry(const QString& name, TLVFileData& e)
{
    QByteArray value = name.toUtf8();
    // The entry's length field is 16 bits, so a longer UTF-8 name is refused rather than cut.
    if (value.size() > 0xFFFF) {
        LOG(ERROR) << "bt name too long: " << value.size();
        return false;
    }
    e.tag = nvdslayout::TAG_NAME;
    e.length = uint16_t(value.size());
    e.value = value;
    return true;
}

// Up to 12 hex digits, padded on the left with zeros; least significant byte first.
bool makeAddressEntry(const QString& addr, TLVFileData& e)
{
    if (addr.size() > nvdslayout::ADDRESS_DIGITS) {
        LOG(ERROR) << "bt address too long: " << U8(addr);
        return false;
    }
    for (QChar c : addr) {
        const char16_t u = c.unicode();
        // Each character must be an ASCII hex digit; an empty address passes and becomes all zeros
        // after padding.
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex) {
            LOG(ERROR) << "bt address is not hex: " << U8(addr);
            return false;
        }
    }
    const QString text = addr.rightJustified(nvdslayout::ADDRESS_DIGITS, QLatin1Char('0'));
    QByteArray value;
    // Pairs are taken from the right end, so "1A2B3C" padded to twelve digits yields bytes 3C 2B
    // 1A 00 00 00.
    for (int i = text.size() - 2; i >= 0; i -= 2)
        value.append(char(text.midRef(i, 2).toUInt(nullptr, 16)));
    e.tag = nvdslayout::TAG_ADDRESS;
    e.length = uint16_t(value.size());
    e.value = value;
    return true;
}

}  // namespace

bool vzBinFileOperate::getBTconfigInfoAndmodify(QString name, QString addr, unsigned char* data, unsigned int start,
                                                unsigned int size, QVector<TLVFileData>& entries)
{
    using namespace nvdslayout;
    TLVFileData nameEntry, addrEntry;
    // Both new entries are built before the walk, so a bad name or address fails with entries
    // untouched.
    if (!makeNameEntry(name, nameEntry) || !makeAddressEntry(addr, addrEntry))
        return false;

    bool nameMet = false;
    bool addrMet = false;
    uint64_t i = start;
    // i is 64-bit so i + ENTRY_HEAD_LEN + len cannot wrap; the walk stops at TAG_END or at size,
    // and fails on an entry whose head or value runs past size. The end entry and anything after
    // it are not copied.
    while (i + 1 < size) {
        const uint16_t tag = le::get16(data + i);
        if (tag == TAG_END)
            break;
        if (i + 3 >= size) {
            LOG(ERROR) << "nvds entry cut at " << i;
            return false;
        }
        const uint16_t len = le::get16(data + i + 2);
        if (i + ENTRY_HEAD_LEN + len > size) {
            LOG(ERROR) << "nvds entry runs past the area at " << i;
            return false;
        }
        // Each name or address entry met is replaced in place by the new one, keeping list order;
        // a list with two name entries gets two copies of the new name.
        if (tag == TAG_NAME) {
            entries.append(nameEntry);
            nameMet = true;
        } else if (tag == TAG_ADDRESS) {
            entries.append(addrEntry);
            addrMet = true;
        } else {
            TLVFileData kept;
            kept.tag = tag;
            kept.length = len;
            kept.value = QByteArray(reinterpret_cast<const char*>(data + i + ENTRY_HEAD_LEN), len);
            entries.append(kept);
        }
        i += ENTRY_HEAD_LEN + len;
    }
    // Entries the list lacked are appended at its end.
    if (!nameMet)
        entries.append(nameEntry);
    if (!addrMet)
        entries.append(addrEntry);
    return true;
}

bool vzBinFileOperate::modifyBTNameAddr(QString& path, QString name, QString addr)
{
    using namespace nvdslayout;
    const QFileInfo info(path);
    if (!info.exists()) {
        LOG(ERROR) << "download file not exsit";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open download flash failed";
        return false;
    }
    // The file must hold at least the NVDS area before it is read; the second check repeats this
    // on the bytes actually read.
    if (file.size() < qint64(AREA_SIZE)) {
        LOG(ERROR) << "file data is invalid";
        return false;
    }
    QByteArray image = file.readAll();
    file.close();
    if (image.size() < int(AREA_SIZE)) {
        LOG(ERROR) << "file data is invalid";
        return false;
    }
    uint8_t* data = reinterpret_cast<uint8_t*>(image.data());
    const uint64_t size = uint64_t(image.size());
    // The low three bits at FLASH_SIZE_CODE_OFFSET pick a power-of-two multiple of
    // FLASH_SIZE_UNIT, so code 3 gives 8 units; the area is the last AREA_SIZE bytes of that flash
    // size.
    const uint64_t flashSize = uint64_t(FLASH_SIZE_UNIT) << (data[FLASH_SIZE_CODE_OFFSET] & 7u);
    const uint64_t areaStart = flashSize - AREA_SIZE;
    const uint64_t listStart = areaStart + HEADER_LEN;
    // Checking the size against listStart first keeps the header comparison inside the image.
    if (size < listStart) {
        LOG(ERROR) << "file data parse failed "
                   << "file size:" << size << " off:" << listStart;
        return false;
    }
    if (memcmp(data + areaStart, HEADER, HEADER_LEN) != 0) {
        LOG(ERROR) << "file data header parse failed";
        return false;
    }
    // Reads and writes stay inside the image and inside the NVDS area.
    const uint64_t areaEnd = std::min(size, flashSize);

    QVector<TLVFileData> entries;
    // areaEnd limits the walk to bytes that lie both in the file and within the flash size.
    if (!getBTconfigInfoAndmodify(name, addr, data, uint32_t(listStart), uint32_t(areaEnd), entries)) {
        LOG(ERROR) << "file config para failed";
        return false;
    }
    QByteArray list;
    for (const TLVFileData& e : entries) {
        uint8_t head[ENTRY_HEAD_LEN];
        le::put16(head, e.tag);
        le::put16(head + 2, e.length);
        list.append(reinterpret_cast<const char*>(head), int(ENTRY_HEAD_LEN));
        list.append(e.value);
    }
    // The rebuilt list must fit between listStart and areaEnd; a longer name can push it over, and
    // then nothing is written.
    if (uint64_t(list.size()) > areaEnd - listStart) {
        LOG(ERROR) << "nvds list of " << list.size() << " bytes does not fit the area";
        LOG(ERROR) << "file config para failed";
        return false;
    }
    memcpy(data + listStart, list.constData(), size_t(list.size()));
    // Everything from the end of the new list to areaEnd is set to 0xFF, overwriting what the old
    // list left there.
    memset(data + listStart + list.size(), 0xFF, size_t(areaEnd - listStart - uint64_t(list.size())));

    const QString dir = programDir();
    if (dir.isEmpty()) {
        LOG(ERROR) << "get program path failed";
        return false;
    }
    const QString tempDir = dir + QStringLiteral("/temp");
    // The folder is made owner-only if absent; an existing one is used as it is.
    if (!QFileInfo(tempDir).isDir() && ::mkdir(QFile::encodeName(tempDir).constData(), 0700) != 0) {
        LOG(ERROR) << "make temp dir fail " << U8(tempDir);
        return false;
    }
    // The name joins the input's file name, the time to the second and _temp.bin, so patching the
    // same file again within a second writes over the earlier copy; outputBase strips the
    // _temp.bin again when this copy is converted.
    const QString out = QDir::toNativeSeparators(tempDir + QStringLiteral("/") + info.fileName() +
                                                 QTime::currentTime().toString(QStringLiteral("_hh_mm_ss")) +
                                                 STR_NAME_TEMP_BIN);
    LOG(INFO) << "temp path: " << U8(out);
    if (!saveDataToFile(out, image))
        return false;
    // path changes only after a successful save, so on failure the caller keeps the original path.
    path = out;
    return true;
}
