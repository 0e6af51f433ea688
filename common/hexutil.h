#pragma once
// Hex text for log lines and hex input from clients.
#include <cstddef>
#include <string>
#include <vector>

// Bytes as upper-case pairs joined by ':' ("01:AB:FF"); no bytes give "".
inline std::string ToHex(const unsigned char* data, unsigned int len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (len == 0)
        return out;
    out.reserve(static_cast<size_t>(len) * 3 - 1);
    for (unsigned int i = 0; i < len; ++i) {
        if (i)
            out.push_back(':');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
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
