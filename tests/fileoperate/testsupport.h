/*
 * Gives the file-pipeline tests three fixtures and a data builder. LogCapture records glog output
 * for assertions, FileSizeLimit makes writes fail part-way, and FileTest gives each test a fresh
 * temporary folder as the program folder, with the chip description reset. makeBuild produces a
 * byte image with an application record encoded at its fixed offset. Each fixture undoes its
 * process-wide change in its destructor or TearDown, so none should outlive the test that made it.
 */
#pragma once
// Shared pieces of the file-pipeline tests: a glog capture, a temp folder, build images.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chipInfo/chipinfo.h"
#include "fileoperate/imagerecords.h"
#include "fileoperate/programdir.h"

// Collects every glog line logged while it lives.
class LogCapture : public google::LogSink {
public:
    // Registering in the constructor and removing in the destructor ties capture to the object's
    // scope; glog calls send for each message only while the sink is registered.
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*, const char* message,
              size_t len) override
    {
        // Only severity and message text are kept; file, line and time are dropped.
        lines.emplace_back(severity, std::string(message, len));
    }

    // A line of that severity equal to text.
    bool has(google::LogSeverity severity, const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.first == severity && l.second == text)
                return true;
        return false;
    }
    // A line of that severity that starts with text.
    bool hasPrefix(google::LogSeverity severity, const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.first == severity && l.second.compare(0, text.size(), text) == 0)
                return true;
        return false;
    }
    int count(google::LogSeverity severity) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.first == severity;
        return n;
    }
    // Meant for failure messages: one entry per line, as numeric severity, a colon and the text.
    std::string dump() const
    {
        std::string s;
        for (const auto& l : lines)
            s += std::to_string(l.first) + ": " + l.second + "\n";
        return s;
    }

    std::vector<std::pair<google::LogSeverity, std::string>> lines;
};

// Caps the size of files this process writes, so that writes fail part-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending
        // the test process; only the soft limit changes.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        // Undoes the constructor in reverse order.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

// Resets the process-wide chip description and program folder around each test.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so nothing runs against a missing folder.
        ASSERT_TRUE(tmp.isValid());
        chipInfo::reset();
        overrideProgramDir(tmp.path());
    }
    void TearDown() override
    {
        chipInfo::reset();
        clearProgramDirOverride();
    }

    QString path(const QString& name) const { return tmp.path() + "/" + name; }
    std::string spath(const QString& name) const { return path(name).toStdString(); }

    static void writeFile(const QString& p, const QByteArray& data)
    {
        QFile f(p);
        // An ASSERT inside a static helper returns only from the helper; the calling test goes on
        // unless it checks for a fatal failure.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), data.size());
    }
    static QByteArray readFile(const QString& p)
    {
        QFile f(p);
        // An unreadable file and an empty one both give an empty array.
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return f.readAll();
    }

    QTemporaryDir tmp;
};

// A plain build output of `size` bytes (at least 577) with a valid application record.
inline QByteArray makeBuild(int size, uint32_t load, uint32_t run, uint8_t flag0 = 0, uint8_t flag1 = 0,
                            uint8_t option = 0, const char* comments = nullptr, uint32_t word2 = 0x22222222)
{
    // Filling with (i * 7 + 3) & 0xFF gives each byte a position-dependent value, e.g. byte 0 is
    // 3, byte 1 is 10, byte 37 is 262 & 0xFF = 6, so bytes that come back moved or zeroed stand
    // out.
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    tagAppInfo app{};
    app.pattern = imagelayout::app::PATTERN;
    app.build_word1 = 0x11111111;
    app.build_word2 = word2;
    app.load_addr = load;
    app.run_addr = run;
    // The checksum is taken after the pattern, build words and addresses are set, while the boot
    // flags, option and comments are still zero.
    app.check_sum = imagelayout::appInfoChecksum(app);
    app.boot_flag0 = flag0;
    app.boot_flag1 = flag1;
    app.boot_option = option;
    if (comments)
        memcpy(app.comments, comments, std::min(strlen(comments), sizeof app.comments));
    uint8_t record[imagelayout::app::SIZE];
    imagelayout::encodeAppInfo(app, record);
    // Replacing with an equal length overwrites in place, so the result keeps exactly size bytes.
    data.replace(int(imagelayout::app::FILE_OFFSET), int(sizeof record), reinterpret_cast<const char*>(record),
                 int(sizeof record));
    return data;
}
