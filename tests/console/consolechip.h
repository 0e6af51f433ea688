#ifndef TARVEX_TESTS_CONSOLE_CONSOLECHIP_H
#define TARVEX_TESTS_CONSOLE_CONSOLECHIP_H

// Console commands run in this process against the stand-in probe library:
// the probe fixture's working directory, stubs, program folder and virtual
// clock, plus one CmdLineServer per command and its captured standard output.

#include "jlinkfixture.h"

#include "console/cmdlineserver.h"

#include <QTextCodec>

#include <initializer_list>
#include <string>
#include <vector>

class ConsoleChip : public JLinkTest
{
protected:
    void SetUp() override
    {
        JLinkTest::SetUp();
        // Arguments arrive as a UTF-8 terminal gives them.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    void TearDown() override
    {
        server.reset();
        JLinkTest::TearDown();
    }

    // One command line (without the program path); the server stays alive
    // until the next run so that the probe's state can still be seen.
    int run(const std::vector<std::string>& words)
    {
        server.reset();
        chipInfo::reset();
        server = std::make_unique<CmdLineServer>();
        std::vector<std::string> storage{"programmer"};
        storage.insert(storage.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        testing::internal::CaptureStdout();
        const int rc = server->runCmdLineServer(static_cast<int>(argv.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        return rc;
    }

    // The eFuse layout files beside the program, as the build places them.
    void placeLayouts()
    {
        const QString from = QStringLiteral(TARVEX_SOURCE_DIR "/config");
        QDir().mkpath(work.filePath("prog/config"));
        for (const QString& name : QDir(from).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(from + "/" + name, work.filePath("prog/config/" + name)));
    }

    void writeFile(const QString& name, const Bytes& bytes)
    {
        QFile f(work.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }

    unsigned int sleepsOf(unsigned int ms) const
    {
        unsigned int n = 0;
        for (unsigned int s : sleeps)
            n += s == ms ? 1 : 0;
        return n;
    }

    std::unique_ptr<CmdLineServer> server;
    std::string out;
    std::vector<unsigned int> sleeps;
    // Over the fixture's clock: every wait also listed.
    ScopedSleeper recorder{[this](unsigned int ms) {
        virtualMs += ms;
        sleeps.push_back(ms);
    }};
};

#endif
