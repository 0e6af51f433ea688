#pragma once
// Intel HEX reader: turns a HEX file into a flat image, gaps filled with 0xFF.
#include <QByteArray>
#include <QDataStream>
#include <QString>

#include "fileoperate/fileoperatebase.h"

constexpr int HEX_MAX_DATA_LEN = 16;

// One decoded record.
struct HexFormatForLine {
    uint8_t len = 0;
    uint16_t addr = 0;
    uint8_t type = 0;
    uint8_t data[HEX_MAX_DATA_LEN] = {};
    uint8_t checksum = 0;
};

// Results of lineData2Bin.
enum : int {
    HEX_RECORD_DONE = 0,
    HEX_RECORD_BAD_TYPE = 4,
    HEX_RECORD_DATA_ERROR = 5,
    HEX_RECORD_END = 6,
};

class HexFileOperate : public fileOperateBase {
public:
    ~HexFileOperate() override = default;

    virtual int lineData2Bin(HexFormatForLine* rec, QDataStream& out, uint32_t& segBase, uint32_t& linBase,
                             uint32_t& curAddr, uint32_t& skipped);
    virtual void resetCnt();
    // Base address announced by the file's first line: 0 ok, 1 no such hex file, 2 bad line, 3 unreadable.
    virtual int getBaseAddr(const QString& path, uint32_t& base);

    // The file loop; the empty text on success, else the reason.
    QString hexFile2BinFile(QString hexPath, QString binPath);
    // 0 when line (decoded bytes) is a well-formed record, filled into *rec; 1 otherwise.
    int analysisLineData(HexFormatForLine* rec, const QByteArray& line);

protected:
    HexFileOperate() = default;
    // Called when the input ends without an end-of-file record, or with records after it;
    // 0 accepts what was applied.
    virtual int endOfInputCheck(uint32_t skipped);
    // Writes count bytes of 0xFF; false when the stream refuses them.
    static bool writeGap(QDataStream& out, uint32_t count);
};

class vzHexFileOperate : public HexFileOperate {
public:
    explicit vzHexFileOperate(const tagAddress& addr) : m_addr(addr) {}
    ~vzHexFileOperate() override = default;

    bool fileConvert(std::string& out, fileDataInfo& info, const std::string& in) override;
    int lineData2Bin(HexFormatForLine* rec, QDataStream& out, uint32_t& segBase, uint32_t& linBase,
                     uint32_t& curAddr, uint32_t& skipped) override;
    void resetCnt() override;
    bool checkFile(QString path);

    // Largest gap the reader fills (10 MiB).
    static constexpr uint32_t MAX_GAP = 0xA00000;

protected:
    int endOfInputCheck(uint32_t skipped) override;

private:
    // The end-of-file checks: all records in one kind of memory, gaps within that memory.
    int windowCheck(uint32_t skipped);

    tagAddress m_addr;
    uint32_t m_lineCnt = 0;
    uint32_t m_flashLineCnt = 0;
    uint32_t m_ramLineCnt = 0;
};
