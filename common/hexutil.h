#pragma once
// Hex text for log lines and hex input from clients.
#include <cstddef>
#include <string>
#include <vector>

// Writes len bytes as upper-case pairs joined by ':' to out, which has room for
// len * 3 - 1 characters; returns the count written (0 for no bytes).
inline size_t ToHexInto(char* out, const unsigned char* data, size_t len)
{
    static const char digits[] = "0123456789ABCDEF";
    if (len == 0)
        return 0;
    out[0] = digits[data[0] >> 4];
    out[1] = digits[data[0] & 0x0F];
    char* p = out + 2;
    for (size_t i = 1; i < len; ++i, p += 3) {
        p[0] = ':';
        p[1] = digits[data[i] >> 4];
        p[2] = digits[data[i] & 0x0F];
    }
    return len * 3 - 1;
}

// Bytes as upper-case pairs joined by ':' ("01:AB:FF"); no bytes give "".
inline std::string ToHex(const unsigned char* data, unsigned int len)
{
    std::string out;
    if (len == 0)
        return out;
    out.resize(static_cast<size_t>(len) * 3 - 1);
    ToHexInto(&out[0], data, len);
    return out;
}

namespace hexutil_detail {
inline unsigned char nibble(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    return 0;  // a character that is no hex digit counts as 0
}
}  // namespace hexutil_detail

// Hex pairs to bytes; a trailing odd character is ignored. Writes at most `capacity`
// bytes and returns how many it wrote.
inline size_t ToChar(const std::string& text, unsigned char* out, size_t capacity)
{
    size_t n = text.size() / 2;
    if (n > capacity)
        n = capacity;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(hexutil_detail::nibble(text[2 * i]) * 16 +
                                            hexutil_detail::nibble(text[2 * i + 1]));
    return n;
}

inline std::vector<unsigned char> ToChar(const std::string& text)
{
    std::vector<unsigned char> out(text.size() / 2);
    ToChar(text, out.data(), out.size());
    return out;
}
