#include "framelogger.h"

#include "common/hexutil.h"
#include "link/connection.h"
#include "common/lebytes.h"

#include <glog/logging.h>

std::string frameLogText(const unsigned char* frame, unsigned int len)
{
    if (frame == nullptr || len == 0)
        return std::string();
    // Bytes 2 and 3 hold the code; a frame too short to name its code has no payload to hide.
    if (len >= 4) {
        unsigned int code = le::get16(frame + linkFrame::OFFSET_CODE);
        if (code == CMD_EFUSE) {
            std::string text = "code:0x29 length:";
            if (len >= 6)
                text += std::to_string(le::get16(frame + linkFrame::OFFSET_LENGTH));
            else
                text += "?";
            text += " (payload not logged)";
            return text;
        }
    }
    return ToHex(frame, len);
}

void logFrame(const char* prefix, const unsigned char* frame, unsigned int len)
{
    LOG(INFO) << (prefix ? prefix : "") << frameLogText(frame, len);
}
