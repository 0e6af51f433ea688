/*
 * Maps the selected product type, chipInfo::m_productType, to its two RAM windows through a fixed
 * table. initFlashInfo fills a tagAddress with those windows and chipInfo's flash bounds, and
 * getfactory hands that tagAddress to a new HEX or BIN operator. ramHolds tests a range against
 * the same windows without building an operator.
 */
#include "filefactory.h"

#include <glog/logging.h>

#include "chipInfo/chipinfo.h"
#include "fileoperate/binfileoperate.h"
#include "fileoperate/hexfileoperate.h"

namespace {

struct RamWindows {
    uint32_t productType;
    tagBaseAddr first;
    tagBaseAddr second;
};

// Both bounds count as inside.
const RamWindows kRamWindows[] = {
    {CHIP_TARVEX, {0x00800000, 0x00840000}, {0x30000000, 0x30040000}},
    {CHIP_KOVU, {0x20000000, 0x20080000}, {0x00100000, 0x00180000}},
    {CHIP_ZENTA, {0x20000000, 0x20010000}, {0x00100000, 0x00110000}},
    {CHIP_TARVEX2, {0x20000000, 0x20040000}, {0x00100000, 0x00140000}},
    {CHIP_TARVEX2BT, {0x20000000, 0x20040000}, {0x00100000, 0x00140000}},
};

// The RAM windows of the selected product type; null for a type without them.
const RamWindows* selectedRamWindows()
{
    // Linear search: the first entry with the type wins, and a type absent from the table gives
    // null.
    for (const RamWindows& w : kRamWindows)
        if (w.productType == chipInfo::m_productType)
            return &w;
    return nullptr;
}

}  // namespace

bool vzfilefactory::initFlashInfo(tagAddress& a)
{
    a.flashStart = chipInfo::FLASH_START_ADDR;
    a.flashEnd = chipInfo::FLASH_END_ADDR;
    // Cleared before the lookup, so a reused tagAddress never gathers windows from an earlier
    // call.
    a.ram.clear();
    LOG(INFO) << "product type:" << chipInfo::m_productType;
    const RamWindows* w = selectedRamWindows();
    if (w == nullptr) {
        LOG(ERROR) << "chip type did not support!";
        return false;
    }
    a.ram.append(w->first);
    a.ram.append(w->second);
    return true;
}

bool vzfilefactory::ramHolds(uint32_t addr, uint64_t size)
{
    const RamWindows* w = selectedRamWindows();
    if (w == nullptr)
        return false;
    // Only ram is filled; the flash bounds stay zero because tagAddress::ramHolds reads only ram.
    tagAddress a;
    a.ram = {w->first, w->second};
    return a.ramHolds(addr, size);
}

fileOperateBase* vzfilefactory::getfactory(fileOperateType t)
{
    tagAddress a;
    if (!initFlashInfo(a))
        return nullptr;
    switch (t) {
    case FILE_OPERATE_HEX:
        return new vzHexFileOperate(a);
    case FILE_OPERATE_BIN:
        return new vzBinFileOperate(a);
    }
    // Reached only for a selector outside the enum, such as a cast value 2.
    return nullptr;
}
