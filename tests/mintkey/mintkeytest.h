// Runs the built mintkey as a process in a fresh working folder and reads what it left.
#ifndef TARVEX_TESTS_MINTKEY_MINTKEYTEST_H
#define TARVEX_TESTS_MINTKEY_MINTKEYTEST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>

#include <dirent.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../fwcrypto/testutil.h"

namespace mktest {

using fwtest::Bytes;

using fwtest::readFile;

inline std::string readText(const std::string& path)
{
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline unsigned int modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

inline std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

inline std::string upperHexColons(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ':';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

inline std::string lowerHex(const unsigned char* p, size_t n)
{
    return fwtest::toHex(p, n);
}

inline uint32_t le32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// CRC-32/MPEG-2 (poly 0x04C11DB7, MSB first, no reflection), bit by bit, from start,
// no final XOR.
inline uint32_t crcMpeg2(const unsigned char* p, size_t n, uint32_t crc = 0xFFFFFFFFu)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The eFuse key image's CRC: over bytes 4..171 with each byte pair swapped.
inline uint32_t imageCrc(const Bytes& image)
{
    Bytes swapped;
    for (size_t i = 4; i + 1 < image.size(); i += 2) {
        swapped.push_back(image[i + 1]);
        swapped.push_back(image[i]);
    }
    return crcMpeg2(swapped.data(), swapped.size());
}

// Shell command with its output (stdout and stderr) and exit status.
inline int shell(const std::string& cmd, std::string* out = nullptr)
{
    return fwtest::run(cmd, out);
}

struct Result {
    int status = -1;
    int signal = 0;   // the signal that ended the run, 0 when it exited
    std::string out;
    std::string err;
};

// A working folder removed with its content when the object goes.
class WorkDir {
public:
    WorkDir()
    {
        char tmpl[] = "/tmp/mintkey_test_XXXXXX";
        const char* p = mkdtemp(tmpl);
        m_path = p ? p : "";
        mkdir((m_path + "/.run").c_str(), 0700);
    }
    ~WorkDir()
    {
        if (!m_path.empty())
            std::system(("chmod -R u+rwx '" + m_path + "'; rm -rf '" + m_path + "'").c_str());
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Runs mintkey in this folder, started as argv0 ("./mintkey" as a user would).
    Result run(const std::vector<std::string>& args, const std::string& argv0 = "./mintkey") const
    {
        return finish(start(args, argv0));
    }

    // Starts mintkey without waiting for it. fileLimit > 0 caps the size of every file
    // it writes (its standard output and error included), so writes beyond it fail.
    pid_t start(const std::vector<std::string>& args, const std::string& argv0 = "./mintkey",
                long fileLimit = 0) const
    {
        const std::string outPath = m_path + "/.run/out";
        const std::string errPath = m_path + "/.run/err";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(m_path.c_str()) != 0)
                _exit(126);
            const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
                _exit(126);
            if (fileLimit > 0) {
                signal(SIGXFSZ, SIG_IGN);   // a write beyond the limit fails instead
                const rlimit lim{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(argv0.c_str()));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(MINTKEY_BIN, argv.data());
            _exit(127);
        }
        return pid;
    }

    Result finish(pid_t pid) const
    {
        Result r;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            if (WIFEXITED(status))
                r.status = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                r.signal = WTERMSIG(status);
        }
        r.out = readText(m_path + "/.run/out");
        r.err = readText(m_path + "/.run/err");
        return r;
    }

    // Every log file glog left in log_mintkey, concatenated.
    std::string logText() const
    {
        std::string all;
        const std::string dir = file("log_mintkey");
        for (const std::string& n : listDir(dir)) {
            struct stat st;
            const std::string p = dir + "/" + n;
            if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                all += readText(p);
        }
        return all;
    }

private:
    std::string m_path;
};

// The order n of P-256 (SEC 2, big-endian as published), in the little-endian byte
// order of firmware.key and the eFuse key image.
inline Bytes p256OrderLittleEndian()
{
    const Bytes be = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    return Bytes(be.rbegin(), be.rend());
}

inline std::string productJson(const std::string& members)
{
    return "{" + members + "}";
}

const char BASE_MEMBERS[] =
    "\"product_name\": \"demo\", \"product_id\": 4660, \"security_enable\": true, "
    "\"swd_enable\": false";

} // namespace mktest

#endif
