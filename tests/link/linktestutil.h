#ifndef TARVEX_TESTS_LINK_LINKTESTUTIL_H
#define TARVEX_TESTS_LINK_LINKTESTUTIL_H

// Test doubles for the link: a transport that records every frame and answers
// from a script, a glog sink that keeps the lines, hex helpers.

#include "link/connection.h"

#include <glog/logging.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// An image record as the client hands it over; tests override what they look at.
inline ImageInfo sampleImage(int index, int binSize = 0xBB8, int loadAddr = 0x01004000, int runAddr = 0x01004100)
{
    ImageInfo info;
    info.index = index;
    info.pattern = 0x565A;
    info.version = 1;
    info.bin_size = binSize;
    info.check_sum = 0x12345;
    info.load_addr = loadAddr;
    info.run_addr = runAddr;
    info.spi_access_mode = 0x0B;
    info.boot_config = 0x44;
    info.comments = "app";
    return info;
}

// "5A 56 01 00" -> bytes; spaces ignored.
inline Bytes hexBytes(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':')
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hexText(const Bytes& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s.push_back(' ');
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

inline void putLe16(Bytes& b, unsigned int v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

inline void putLe32(Bytes& b, unsigned int v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((v >> (8 * i)) & 0xFF);
}

inline unsigned int getLe32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

// A reply frame written by the test itself, independent of Connection's code.
inline Bytes replyFrame(unsigned int code, const Bytes& payload, unsigned int lengthField)
{
    Bytes f = {0x5A, 0x56};
    putLe16(f, code);
    putLe16(f, lengthField);
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned int sum = 0;
    for (size_t i = 2; i < f.size(); ++i)
        sum += f[i];
    putLe16(f, sum & 0xFFFF);
    return f;
}

inline Bytes replyFrame(unsigned int code, const Bytes& payload)
{
    return replyFrame(code, payload, static_cast<unsigned int>(payload.size()));
}

// Records what is sent; answers each request from a script of reply frames.
// An empty script means no reply (time-out).
class RecordingTransport : public Connection
{
public:
    struct Reply {
        Bytes frame;
        std::optional<unsigned int> reportedCount;  // a transport that misreports its count
        bool autoOk = false;                        // status 1 + okData, code of the request
        Bytes okData;
    };

    std::vector<Bytes> sent;
    std::deque<Reply> replies;
    int sendResult = 0;
    int longWaits = 0;
    unsigned int lastCapacity = 0;

    void answer(const Bytes& frame) { replies.push_back({frame, std::nullopt, false, {}}); }
    // Status-1 reply with the given data after the status byte, code taken from the request.
    void answerOk(const Bytes& data = {}) { replies.push_back({Bytes(), std::nullopt, true, data}); }

    int sendReq(unsigned char* frame, unsigned int len) override
    {
        sent.emplace_back(frame, frame + len);
        return sendResult;
    }
    int receiveRsp(unsigned char* buf, unsigned int* len) override { return deliver(buf, len); }
    int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) override
    {
        ++longWaits;
        return deliver(buf, len);
    }

private:
    int deliver(unsigned char* buf, unsigned int* len)
    {
        lastCapacity = *len;
        if (replies.empty())
            return -1;
        Reply r = replies.front();
        replies.pop_front();
        if (r.autoOk) {
            Bytes payload = {1};
            payload.insert(payload.end(), r.okData.begin(), r.okData.end());
            unsigned int code = sent.empty() ? 0 : (sent.back()[2] | (sent.back()[3] << 8));
            r.frame = replyFrame(code, payload);
        }
        // A sound transport never writes beyond the capacity it was given.
        if (r.frame.size() > *len)
            return -1;
        std::memcpy(buf, r.frame.data(), r.frame.size());
        *len = r.reportedCount ? *r.reportedCount : static_cast<unsigned int>(r.frame.size());
        return 0;
    }
};

// Keeps every glog line written while it lives.
class LogCapture : public google::LogSink
{
public:
    struct Line {
        google::LogSeverity severity;
        std::string text;
    };
    std::vector<Line> lines;

    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t len) override
    {
        lines.push_back({severity, std::string(message, len)});
    }

    bool has(const std::string& text, google::LogSeverity severity) const
    {
        for (const Line& l : lines)
            if (l.severity == severity && l.text == text)
                return true;
        return false;
    }
    bool hasError(const std::string& text) const { return has(text, google::GLOG_ERROR); }
    bool hasErrorStarting(const std::string& prefix) const
    {
        for (const Line& l : lines)
            if (l.severity == google::GLOG_ERROR && l.text.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    bool contains(const std::string& part) const
    {
        for (const Line& l : lines)
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string s;
        for (const Line& l : lines)
            s += l.text + "\n";
        return s;
    }
};

#endif
