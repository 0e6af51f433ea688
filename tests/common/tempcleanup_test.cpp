// Temporaries registered for removal: what SIGINT and SIGTERM leave behind, in a child
// process that gets the signal for real.
#include "common/tempcleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

class TempCleanup : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tempcleanup_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs body in a child and returns its raw wait status.
    template <typename F>
    int inChild(F body)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    std::string dir;
};

TEST_F(TempCleanup, SignalRemovesRegisteredFilesAndFoldersThenEndsTheProcess)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string file = dir + "/.out.bin.XXXX";
        const std::string folder = dir + "/.incomplete";
        const std::string kept = dir + "/dropped";
        touch(file);
        mkdir(folder.c_str(), 0700);
        // More entries than one directory read returns, and long names.
        for (int i = 0; i < 300; ++i)
            touch(folder + "/" + std::to_string(i) + std::string(60, 'n'));
        touch(kept);
        const int status = inChild([&] {
            tempcleanup::add(file);
            tempcleanup::add(folder, tempcleanup::Kind::Folder);
            const int handle = tempcleanup::add(kept);
            tempcleanup::drop(handle);
            raise(sig);
            _exit(3);   // not reached: the signal ends the process
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(exists(file));
        EXPECT_FALSE(exists(folder));
        EXPECT_TRUE(exists(kept));
        unlink(kept.c_str());
    }
}

TEST_F(TempCleanup, IgnoredSignalStaysIgnored)
{
    const std::string file = dir + "/tmp";
    touch(file);
    const int status = inChild([&] {
        signal(SIGINT, SIG_IGN);   // as nohup or a shell's background job leaves it
        tempcleanup::Guard guard(file);
        raise(SIGINT);
        _exit(7);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_TRUE(exists(file));
}

TEST_F(TempCleanup, GuardDiscardsAndReleases)
{
    const std::string a = dir + "/a";
    const std::string b = dir + "/b";
    touch(a);
    touch(b);
    {
        tempcleanup::Guard ga(a);
        tempcleanup::Guard gb(b);
        ga.discard();
        gb.release();
    }
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(b));
    EXPECT_EQ(tempcleanup::add(std::string(5000, 'p')), -1);
    tempcleanup::drop(-1);
    tempcleanup::discard(-1);
}

}  // namespace
