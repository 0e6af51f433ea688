/*
 * Implements the window tests of tagAddress and the defaults of fileOperateBase, whose open, close
 * and fileConvert do nothing and return false or 0.
 */
#include "fileoperatebase.h"

#include <QFileInfo>
#include <QString>

bool tagAddress::isInRamAddr(uint32_t addr) const
{
    for (const tagBaseAddr& w : ram) {
        if (w.start <= addr && addr <= w.end)
            return true;
    }
    return false;
}

bool tagAddress::ramHolds(uint32_t addr, uint64_t size) const
{
    for (const tagBaseAddr& w : ram) {
        // The end is summed in 64 bits, so it cannot wrap: with window 0x20000000..0x20040000,
        // addr 0x2003FF00 and size 0x100 fit, and size 0x101 does not.
        if (w.start <= addr && uint64_t(addr) + size <= w.end)
            return true;
    }
    return false;
}

uint32_t tagAddress::getRamSize() const
{
    uint32_t size = 0;
    for (const tagBaseAddr& w : ram)
        size += w.end - w.start;
    return size;
}

bool fileOperateBase::open(std::string)
{
    return false;
}

int fileOperateBase::close()
{
    return 0;
}

bool fileOperateBase::checkFileExist(std::string path, std::string suffix)
{
    QFileInfo info(QString::fromUtf8(path.c_str(), int(path.size())));
    if (!info.isFile())
        return false;
    return info.suffix().toLower() == QString::fromUtf8(suffix.c_str(), int(suffix.size()));
}

bool fileOperateBase::fileConvert(std::string&, fileDataInfo&, const std::string&)
{
    return false;
}
