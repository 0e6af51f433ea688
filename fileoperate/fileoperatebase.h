#pragma once
// The converter family: a base with virtual operations, the address windows of the selected
// chip, and the result record of a conversion.
#include <QVector>

#include <cstdint>
#include <string>

enum fileOperateType {
    FILE_OPERATE_HEX = 0,  // Intel HEX -> flat image
    FILE_OPERATE_BIN = 1,  // flat image -> after-build or RAM image
};

// Kinds a BIN conversion reports in fileDataInfo::dataType.
enum : uint32_t {
    FILE_DATA_NONE = 3,   // load address in neither flash nor RAM: failed
    FILE_DATA_RAM = 4,    // RAM image
    FILE_DATA_FLASH = 5,  // after-build image
    FILE_DATA_UNSET = 6,
};

struct fileDataInfo {
    uint32_t dataType = FILE_DATA_UNSET;
    uint32_t loadAddress = 0;
};

// One RAM window, both bounds inside.
struct tagBaseAddr {
    uint32_t start = 0;
    uint32_t end = 0;
};

struct tagAddress {
    QVector<tagBaseAddr> ram;
    uint32_t flashStart = 0;
    uint32_t flashEnd = 0;

    bool isInRamAddr(uint32_t addr) const;
    // One window holds all of [addr, addr + size): a RAM image must end inside the
    // window it starts in (its stored end is one past its last byte).
    bool ramHolds(uint32_t addr, uint64_t size) const;
    uint32_t getRamSize() const;
};

class iFileOperate {
public:
    virtual ~iFileOperate() = default;
};

class fileOperateBase : public iFileOperate {
public:
    ~fileOperateBase() override = default;
    virtual bool open(std::string);
    virtual int close();
    // The file exists and the text after the last dot of its name, in lower case, equals suffix
    // (given without dot, in lower case). Paths and suffix are UTF-8.
    virtual bool checkFileExist(std::string path, std::string suffix);
    virtual bool fileConvert(std::string& out, fileDataInfo& info, const std::string& in);
};
