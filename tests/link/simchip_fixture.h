/*
 * Sets up each link test on a simulated Tarvex chip. SetUp resets the shared chipInfo state, marks
 * the product as Tarvex, builds a chip that records its requests, gives chipInfo the flash base
 * and the size divided by 1024, and connects the command layer through a SimDoor. Waits go to the
 * virtualMs counter instead of real sleeps, and a temporary folder holds firmware files. TearDown
 * disconnects the command before the chip and door are destroyed. It then resets chipInfo again,
 * so no test sees another's state. Helpers build after-build images and table records as the boot
 * loader stores them.
 */
#ifndef TARVEX_TESTS_LINK_SIMCHIP_FIXTURE_H
#define TARVEX_TESTS_LINK_SIMCHIP_FIXTURE_H

// A Tarvex chip behind the in-process door, a command layer on it, a virtual
// clock and a folder for firmware files.

#include "imagesample.h"
#include "linktestutil.h"
#include "simdoor.h"

#include "link/command.h"
#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"
#include "fileoperate/imagerecords.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

class SimChipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chipInfo::reset();
        chipInfo::m_productType = CHIP_TARVEX;
        chip = std::make_unique<sim::Chip>(CHIP_TARVEX);
        chip->recordRequests(true);
        // The chip profile gives the flash size in bytes; chipInfo receives it divided by 1024.
        chipInfo::setFlashInfo(chip->profile()->flashBase, chip->profile()->flashSize / 1024);
        door = std::make_unique<SimDoor>(*chip);
        cmd.setConnection(door.get());
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // Disconnecting first keeps the command from holding a pointer to the door once the
        // members are destroyed.
        cmd.setConnection(nullptr);
        chipInfo::reset();
    }

    // An after-build image of `size` bytes: body, then the 48-byte trailer.
    static Bytes afterBuildImage(unsigned int loadAddr, unsigned int size, const char* comment = "app")
    {
        return afterBuildSample(loadAddr, size, comment);
    }

    QString writeFile(const std::string& name, const Bytes& content)
    {
        QString path = dir.filePath(QString::fromStdString(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size())),
                  static_cast<qint64>(content.size()));
        return path;
    }

    // A table entry as the boot loader keeps it.
    static sim::ImageRecord storedImage(uint32_t loadAddr, uint32_t binSize, const char* comment = "old")
    {
        sim::ImageRecord r;
        r.pattern = sim::kImagePattern;
        r.version = 1;
        r.boot.binSize = binSize;
        r.boot.checkSum = 0x1234;
        r.boot.loadAddr = loadAddr;
        r.boot.runAddr = loadAddr + 0x100;
        r.boot.spiAccessMode = 0x0B;
        r.boot.bootConfig = 0x44;
        // The comment is copied with no terminator and is cut to the field's size, so a name of
        // that length or longer fills the field.
        std::memcpy(r.comment.data(), comment, std::min(std::strlen(comment), r.comment.size()));
        return r;
    }

    unsigned long virtualMs = 0;
    // The sleeper's callback only adds up the milliseconds asked for. Tests can therefore check
    // how long the link would have waited, and a missing reply costs no real time.
    ScopedSleeper clock{[this](unsigned int ms) { virtualMs += ms; }};
    std::unique_ptr<sim::Chip> chip;
    std::unique_ptr<SimDoor> door;
    Command cmd;
    QTemporaryDir dir;
    LogCapture log;
};

#endif
