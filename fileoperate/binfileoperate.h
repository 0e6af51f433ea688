#pragma once
// Flat-image operator: the record readers, the after-build and RAM image conversions and the
// Bluetooth NVDS-area patch.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include "fileoperate/fileoperatebase.h"
#include "fileoperate/imagerecords.h"

enum binFormat {
    BIN_FORMAT_ORIGINAL = 0,     // plain build output: application information, no trailer
    BIN_FORMAT_AFTER_BUILD = 1,  // image-information trailer present
};

// One NVDS entry as collected for rewriting.
struct TLVFileData {
    uint16_t tag = 0;
    uint16_t length = 0;
    QByteArray value;
};

class vzBinFileOperate : public fileOperateBase {
public:
    vzBinFileOperate() = default;
    explicit vzBinFileOperate(const tagAddress& addr) : m_addr(addr) {}
    ~vzBinFileOperate() override = default;

    bool fileConvert(std::string& out, fileDataInfo& info, const std::string& in) override;

    // Record readers.
    bool getBinFileData(QString path, QByteArray& data);
    bool checkFile(QString path);
    bool getAppInfoFormData(QByteArray& data, tagAppInfo* app);
    bool getAppInfoFormBin(QString path, tagAppInfo* app);
    bool checkAppInfo(tagAppInfo* app);
    bool getImageInfoFormData(QByteArray& data, tagImgInfo* img);
    bool checkImageInfo(tagImgInfo* img);
    bool checkBinFileInfo(QString path, binFormat& fmt);
    bool getLoadAddress(QString path, unsigned int& addr);
    static bool getRunAddrFormFile(QString path, unsigned int& addr);
    bool checkAppPatternFormBinFile(QString path);

    // Conversions.
    bool binFileExchange(QString in, QString out, binFormat inFmt, binFormat outFmt);
    bool toAfterBuildBinData(QString baseName, QByteArray& data, void* appInfo, binFormat inFmt, binFormat outFmt);
    bool appInfo2ImageInfo(tagAppInfo* app, tagImgInfo* img, uint32_t binSize, uint32_t checkSum, uint16_t version);
    // Replaces the file only once every byte is written and flushed; a failed save leaves no file.
    static bool saveDataToFile(QString path, QByteArray& data);

    // Output base of a conversion: the input less "_temp.bin" or ".bin", then less ".hex".
    static QString outputBase(const QString& in);

    // NVDS patch: writes a time-stamped patched copy under the program's temp folder and,
    // on success, points path at it.
    static bool modifyBTNameAddr(QString& path, QString name, QString addr);
    // Walks the entry list of data from start up to size (the end of the NVDS area inside the
    // image) and collects the new list; false when the list runs past that end.
    static bool getBTconfigInfoAndmodify(QString name, QString addr, unsigned char* data, unsigned int start,
                                         unsigned int size, QVector<TLVFileData>& entries);

private:
    // The file's bytes for reading its records, which sit at its start and end: through a
    // mapping where the file allows one, so a large image is not read whole for them; else
    // read. The view is valid while file stays open.
    bool viewBinFile(const QString& path, QFile& file, QByteArray& view);

    tagAddress m_addr;
};

// Layout of the Bluetooth-core image's NVDS area.
namespace nvdslayout {
constexpr uint32_t FLASH_SIZE_CODE_OFFSET = 0x119;  // low three bits: flash size 256 KiB << k
constexpr uint32_t FLASH_SIZE_UNIT = 262144;
constexpr uint32_t AREA_SIZE = 16384;  // the last 16 KiB of the flash
constexpr uint32_t HEADER_LEN = 8;
constexpr const char* HEADER = "QM771402";
constexpr uint32_t ENTRY_HEAD_LEN = 4;  // u16 tag, u16 length
constexpr uint16_t TAG_END = 0xFFFF;
constexpr uint16_t TAG_NAME = 0xCF10;
constexpr uint16_t TAG_ADDRESS = 0xCF11;
constexpr int ADDRESS_DIGITS = 12;
}  // namespace nvdslayout
