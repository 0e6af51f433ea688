// The programmer's log set-up in a child process of its own (glog starts once per
// process): a burst of log larger than several files, written within a second,
// keeps every line, and no file grows past the size limit.
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <glog/logging.h>

#include <string>
#include <vector>

#include "link/logsettings.h"

namespace {

constexpr int kLines = 10000;
constexpr int kLineBytes = 1000;  // 10 MB in all: four files at least

// Child: the programmer's set-up, then the burst and one last line.
[[noreturn]] void writeBurst(const std::string& dir)
{
    applyProgramLogSettings(dir);
    const std::string filler(kLineBytes, 'x');
    for (int i = 0; i < kLines; ++i)
        LOG(INFO) << "line " << i << " " << filler;
    LOG(ERROR) << "Programmer finished";
    google::FlushLogFiles(google::GLOG_INFO);
    _exit(0);
}

std::vector<std::string> lines(const QByteArray& text)
{
    std::vector<std::string> out;
    for (const QByteArray& l : text.split('\n'))
        out.push_back(l.toStdString());
    return out;
}

TEST(LogSettings, ABurstOfSeveralFilesWithinASecondKeepsEveryLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string logDir = dir.path().toStdString();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard error stays quiet: the last line is an ERROR line.
        if (freopen("/dev/null", "w", stderr) == nullptr)
            _exit(3);
        writeBurst(logDir);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const QStringList infoFiles = QDir(dir.path()).entryList({"*.log.INFO.*"}, QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_GE(infoFiles.size(), 4) << infoFiles.join(' ').toStdString();
    std::vector<int> seen(kLines, 0);
    bool finished = false;
    for (const QString& name : infoFiles) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_LE(text.size(), 3 << 20) << name.toStdString();
        EXPECT_TRUE(text.startsWith("Log file created at: ")) << name.toStdString();
        for (const std::string& l : lines(text)) {
            const size_t at = l.find("] line ");
            if (at != std::string::npos)
                ++seen[std::stoi(l.substr(at + 7))];
            if (l.find("] Programmer finished") != std::string::npos)
                finished = true;
        }
    }
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(seen[i], 1) << "line " << i;
    EXPECT_TRUE(finished);
    // ERROR lines keep a file series of their own too.
    const QStringList errorFiles = QDir(dir.path()).entryList({"*.log.ERROR.*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(errorFiles.size(), 1);
    QFile errors(dir.path() + "/" + errorFiles.front());
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_TRUE(errors.readAll().contains("] Programmer finished\n"));
}

}  // namespace
