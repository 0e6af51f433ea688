#include "framelogger.h"

#include "common/hexutil.h"
#include "link/connection.h"
#include "common/lebytes.h"

#include <glog/logging.h>

#include <cstdio>

namespace {
constexpr unsigned int NO_EXCHANGE = 0xFFFFFFFF;
thread_local unsigned int currentRequestCode = NO_EXCHANGE;
}

FrameLogExchange::FrameLogExchange(unsigned int requestCode) : m_previous(currentRequestCode)
{
    currentRequestCode = requestCode;
}

FrameLogExchange::~FrameLogExchange()
{
    currentRequestCode = m_previous;
}

std::string frameLogText(const unsigned char* frame, unsigned int len)
{
    if (frame == nullptr || len == 0)
        return std::string();
    // Without the magic at the front the code cannot be trusted (noise before a
    // reply, a cut frame): such bytes might belong to an eFuse frame, so only
    // their count is written.
    if (len < linkFrame::OFFSET_LENGTH || frame[0] != linkFrame::MAGIC0 || frame[1] != linkFrame::MAGIC1)
        return "length:" + std::to_string(len) + " (no frame, bytes not logged)";
    const unsigned int code = le::get16(frame + linkFrame::OFFSET_CODE);
    if (code == CMD_EFUSE || currentRequestCode == CMD_EFUSE) {
        char codeText[16];
        std::snprintf(codeText, sizeof(codeText), "0x%02X", code);
        std::string text = std::string("code:") + codeText + " length:";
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
