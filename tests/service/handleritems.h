// NVDS and OTP batch items as a client sends them.
#pragma once

#include <string>

#include "TarvexServices.h"
#include "link/nvdsbatch.h"

namespace handlertest {

// Every field goes through its generated __set_ setter, so each one is marked as sent, including a
// size of 0 and an empty value, the way a client's item arrives.
inline NVDSInfo nvdsItem(int operation, int tag, int size = 0, const std::string& value = std::string())
{
    NVDSInfo i;
    i.__set_operation(operation);
    i.__set_tagID(tag);
    i.__set_size(size);
    i.__set_value(value);
    return i;
}

// A config item: tag 0, the start address cast to int, and a fixed 4096-byte page.
inline NVDSInfo nvdsConfig(unsigned int start)
{
    NVDSInfo i = nvdsItem(nvds::OP_CONFIG, 0);
    i.__set_start_addr(static_cast<int>(start));
    i.__set_page_size(4096);
    return i;
}

// The operation is narrowed to int16_t, and the fields are assigned directly rather than through
// setters.
inline OTPInfo otpItem(int operation, int address, int size, const std::string& writeValue = std::string())
{
    OTPInfo o;
    o.operation = static_cast<int16_t>(operation);
    o.startAddr = address;
    o.size = size;
    o.writeValue = writeValue;
    return o;
}

}  // namespace handlertest
