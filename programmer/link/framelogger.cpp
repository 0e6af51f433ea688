#include "framelogger.h"

#include "common/hexutil.h"
#include "link/connection.h"
#include "common/lebytes.h"

#include <glog/logging.h>

std::string frameLogText(const unsigned char* frame, unsigned int len)
{
    if (frame == nullptr || len == 0)
        return std::string();
    // Without the magic at the front the code cannot be trusted (noise before a
    // reply, a cut frame): such bytes might belong to an eFuse frame, so only
    // their count is written.
    if (len < linkFrame::OFFSET_LENGTH || frame[0] != linkFrame::MAGIC0 || frame[1] != linkFrame::MAGIC1)
        return "length:" + std::to_string(len) + " (no frame, bytes not logged)";
    if (le::get16(frame + linkFrame::OFFSET_CODE) == CMD_EFUSE) {
        std::string text = "code:0x29 length:";
        if (len >= linkFrame::HEADER_SIZE)
            text += std::to_string(le::get16(frame + linkFrame::OFFSET_LENGTH));
        else
            text += "?";
        return text + " (payload not logged)";
    }
    return ToHex(frame, len);
}

void logFrame(const char* prefix, const unsigned char* frame, unsigned int len)
{
    LOG(INFO) << (prefix ? prefix : "") << frameLogText(frame, len);
}
