// The production port lister asks the system again only when the device folder changed.
#include "simline.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

// Dates the folder's last change `seconds` back, as if nothing had been plugged in since.
void ageFolder(const QString& dir, int seconds)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.toLocal8Bit().constData(), times, 0), 0);
}

TEST(WatchedPortLister, ListsAgainOnlyWhenTheFolderChanged)
{
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    auto inner = std::make_shared<SimLister>();
    QStringList present{"ttyUSB0"};
    inner->list = [&] { return present; };
    inner->terminals << "/dev/ttyUSB0";
    auto lister = makeWatchedPortLister(inner, dev.path().toStdString());

    ageFolder(dev.path(), 10);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lister->availablePorts(), QStringList{"ttyUSB0"});
    EXPECT_EQ(inner->calls, 1u) << "an unchanged folder answers from memory";

    // A port plugged in: a node appears and the next call sees it.
    present << "ttyUSB1";
    ASSERT_TRUE(QFile(dev.filePath("ttyUSB1")).open(QIODevice::WriteOnly));
    EXPECT_EQ(lister->availablePorts(), (QStringList{"ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(inner->calls, 2u);
    // Changed just now: too fresh to trust, asked again each time.
    lister->availablePorts();
    EXPECT_EQ(inner->calls, 3u);
    ageFolder(dev.path(), 10);
    lister->availablePorts();
    lister->availablePorts();
    EXPECT_EQ(inner->calls, 4u);

    EXPECT_TRUE(lister->isTerminalDevice("/dev/ttyUSB0"));
    EXPECT_FALSE(lister->isTerminalDevice("/dev/ttyUSB9"));
}

TEST(WatchedPortLister, AFolderThatCannotBeReadIsNeverTrusted)
{
    auto inner = std::make_shared<SimLister>();
    auto lister = makeWatchedPortLister(inner, "/nonexistent/dev");
    for (int i = 0; i < 3; ++i)
        lister->availablePorts();
    EXPECT_EQ(inner->calls, 3u);
}

}
