/*
 * Builds NVDS and OTP request items for the batch tests: `item` sets the four fields every NVDS
 * operation carries, and `config` adds the flash area on top of it.
 */
#ifndef TARVEX_TESTS_LINK_NVDSITEMS_H
#define TARVEX_TESTS_LINK_NVDSITEMS_H

// NVDS and OTP batch items as a client hands them over.

#include "link/nvdsbatch.h"

#include <string>

inline NVDSInfo item(int operation, int tag, int size = 0, const std::string& value = std::string())
{
    NVDSInfo i;
    i.__set_operation(operation);
    i.__set_tagID(tag);
    i.__set_size(size);
    i.__set_value(value);
    return i;
}

// The start address is cast to `int` for the field, so addresses above 0x7FFFFFFF are passed on as
// negative values.
inline NVDSInfo config(unsigned int start, int page = 4096, int tag = 7)
{
    NVDSInfo i = item(nvds::OP_CONFIG, tag);
    i.__set_start_addr(static_cast<int>(start));
    i.__set_page_size(page);
    return i;
}

inline OTPInfo otpItem(int operation, int address, int size, const std::string& writeValue = std::string())
{
    OTPInfo o;
    o.operation = static_cast<int16_t>(operation);
    o.startAddr = address;
    o.size = size;
    o.writeValue = writeValue;
    return o;
}

#endif
