#ifndef TARVEX_LINK_FRAMELOGGER_H
#define TARVEX_LINK_FRAMELOGGER_H

#include <string>

// The one place where frame bytes reach the log. Every transport dumps its
// frames through it. eFuse frames (code 0x29) carry key images, so only their
// code and length are written, never a payload byte. Bytes that do not start
// with the frame magic are logged as a count only.
std::string frameLogText(const unsigned char* frame, unsigned int len);

// INFO line: prefix followed by frameLogText.
void logFrame(const char* prefix, const unsigned char* frame, unsigned int len);

// Names the code of the exchange in progress on this thread for its lifetime:
// a reply to an eFuse request stays masked even when its own code is corrupted.
// Connection::operation holds one around each exchange.
class FrameLogExchange
{
public:
    explicit FrameLogExchange(unsigned int requestCode);
    ~FrameLogExchange();
    FrameLogExchange(const FrameLogExchange&) = delete;
    FrameLogExchange& operator=(const FrameLogExchange&) = delete;

private:
    unsigned int m_previous;
};

#endif
