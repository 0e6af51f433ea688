#pragma once
// Builds the HEX or BIN operator equipped with the address windows of the selected chip.
#include "fileoperate/fileoperatebase.h"

class vzfilefactory {
public:
    // Flash window from chipInfo and the RAM windows of its product type; false for a
    // product type without windows (a keeps the flash window, no RAM window).
    static bool initFlashInfo(tagAddress& a);
    // A RAM window of the selected product type holds all of [addr, addr + size).
    static bool ramHolds(uint32_t addr, uint64_t size);
    // A new operator owned by the caller, or null (unsupported product type or selector).
    static fileOperateBase* getfactory(fileOperateType t);
};
