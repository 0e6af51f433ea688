// Helpers shared by the fwcrypto tests: hex, temporary folders, openssl runs.
#ifndef TARVEX_TESTS_FWCRYPTO_TESTUTIL_H
#define TARVEX_TESTS_FWCRYPTO_TESTUTIL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

using Bytes = std::vector<unsigned char>;

// Skips every character that is not a hex digit, so "0B 00" and "0b00" give the same bytes; an odd
// last digit is dropped, so "abc" gives only 0xab.
inline Bytes fromHex(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High nibble first, lowercase: 0x0B becomes "0b".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

inline Bytes reversed(Bytes b)
{
    // b comes in by value, so the caller's vector keeps its order.
    return Bytes(b.rbegin(), b.rend());
}

// A folder removed with its content when the object goes.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/fwcrypto_test_XXXXXX";
        // mkdtemp replaces the six X characters and creates the folder. On failure m_path stays
        // empty, ok() returns false and the destructor removes nothing.
        const char* p = mkdtemp(tmpl);
        m_path = p ? p : "";
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    // Copying is deleted so that only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

inline bool writeFile(const std::string& path, const unsigned char* p, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    // False if the file could not be opened or the write failed.
    return static_cast<bool>(f);
}

inline bool writeFile(const std::string& path, const Bytes& b)
{
    return writeFile(path, b.data(), b.size());
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command; its exit status, standard output in *out when given.
inline int run(const std::string& cmd, std::string* out = nullptr)
{
    // Standard error is merged into the stream read back, so *out holds both outputs.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out)
        *out = text;
    // -1 when popen failed or the command did not exit normally, for example when a signal ended
    // it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace fwtest

#endif
