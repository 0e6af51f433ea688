#include "framelogger.h"

#include "common/hexutil.h"
#include "link/connection.h"
#include "common/lebytes.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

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

namespace {
// The text of bytes that must not be dumped: a count, or the eFuse frame's code and
// length. False when the bytes may be written as hex.
bool withheldText(const unsigned char* frame, unsigned int len, std::string& text)
{
    // Without the magic at the front the code cannot be trusted (noise before a
    // reply, a cut frame): such bytes might belong to an eFuse frame, so only
    // their count is written.
    if (len < linkFrame::OFFSET_LENGTH || frame[0] != linkFrame::MAGIC0 || frame[1] != linkFrame::MAGIC1) {
        text = "length:" + std::to_string(len) + " (no frame, bytes not logged)";
        return true;
    }
    const unsigned int code = le::get16(frame + linkFrame::OFFSET_CODE);
    if (code != CMD_EFUSE && currentRequestCode != CMD_EFUSE)
        return false;
    char codeText[16];
    std::snprintf(codeText, sizeof(codeText), "0x%02X", code);
    text = std::string("code:") + codeText + " length:";
    if (len >= linkFrame::HEADER_SIZE)
        text += std::to_string(le::get16(frame + linkFrame::OFFSET_LENGTH));
    else
        text += "?";
    text += " (payload not logged)";
    return true;
}
}  // namespace

std::string frameLogText(const unsigned char* frame, unsigned int len)
{
    if (frame == nullptr || len == 0)
        return std::string();
    std::string text;
    if (withheldText(frame, len, text))
        return text;
    return ToHex(frame, len);
}

void logFrame(const char* prefix, const unsigned char* frame, unsigned int len)
{
    // A download dumps every frame: the text is made only for a line that is kept.
    if (FLAGS_minloglevel > google::GLOG_INFO)
        return;
    google::LogMessage message(__FILE__, __LINE__);
    std::ostream& out = message.stream();
    out << (prefix ? prefix : "");
    if (frame == nullptr || len == 0)
        return;
    std::string withheld;
    if (withheldText(frame, len, withheld)) {
        out << withheld;
        return;
    }
    // Straight into the line, piece by piece: no text of the whole frame is built.
    constexpr unsigned int PIECE = 256;
    char text[PIECE * 3];
    for (unsigned int at = 0; at < len; at += PIECE) {
        const unsigned int n = std::min(PIECE, len - at);
        if (at > 0)
            out.put(':');
        out.write(text, static_cast<std::streamsize>(ToHexInto(text, frame + at, n)));
    }
}
