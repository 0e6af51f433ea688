#ifndef TARVEX_TESTS_JLINK_JLINKFIXTURE_H
#define TARVEX_TESTS_JLINK_JLINKFIXTURE_H

// The probe link against the stand-in probe library: a working directory
// holding the generated DFU stubs, a program folder of its own, a virtual
// clock, and the stand-in configured per test.

#include "linktestutil.h"

#include "jlink/jlinkagency.h"
#include "jlink/jlinkchips.h"
#include "jlink/simprobe.h"
#include "link/sleeper.h"

#include "chip/chip.h"
#include "chipInfo/chipinfo.h"
#include "fileoperate/programdir.h"
#include "stubcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

constexpr uint32_t READY_VALUE = 0x577F7F75;

// What the tests know of each family, written from the device's side.
struct FamilyRow {
    chipType type;
    const char* name;
    uint32_t mailbox;
    uint32_t readyWord;
    unsigned int longestFrame;
    const char* stub;
};

inline const FamilyRow FAMILIES[] = {
    {CHIP_TARVEX, "Tarvex", 0x30006000, 0x30006010, 1039, "/tarvexconfig/dfu_jlink_c4.bin"},
    {CHIP_KOVU, "Kovu", 0x30006000, 0x20006010, 1039, "/kovuconfig/dfu_jlink_kovu_b1.bin"},
    {CHIP_ZENTA, "Zenta", 0x20002420, 0x20002430, 1039, "/zentaconfig/dfu_jlink_down.bin"},
    {CHIP_TARVEX2, "TarvexII", 0x20002B80, 0x20002B90, 1039, "/tarvex2config/tarvex2_dfu_jlink.bin"},
    {CHIP_TARVEX2BT, "TarvexIIbt", 0x20002B80, 0x20002B90, 4119, "/tarvex2btconfig/tarvex2bt_dfu_jlink.bin"},
};

inline void PrintTo(const FamilyRow& row, std::ostream* os)
{
    *os << row.name;
}

inline std::string familyName(const testing::TestParamInfo<FamilyRow>& info)
{
    return info.param.name;
}

class JLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chipInfo::reset();
        ASSERT_TRUE(work.isValid());
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDir = cwd;
        ASSERT_EQ(chdir(work.path().toLocal8Bit().constData()), 0);
        QDir(work.path()).mkpath("prog");
        overrideProgramDir(work.filePath("prog"));
        simprobe::configure(recording());
    }
    void TearDown() override
    {
        agency.reset();
        clearProgramDirOverride();
        EXPECT_EQ(chdir(previousDir.c_str()), 0);
        simprobe::configure(simprobe::Scenario{});
        chipInfo::reset();
    }

    // The default scenario, with probe events and chip requests kept for the test to read.
    static simprobe::Scenario recording()
    {
        simprobe::Scenario s;
        s.record = true;
        return s;
    }

    // The chip of that family behind one probe; its stubs in the working directory.
    void useChip(int family, bool withStubs = true)
    {
        simprobe::Scenario s = recording();
        s.family = family;
        simprobe::configure(s);
        if (withStubs)
            copyStubs();
    }

    void copyStubs() { ASSERT_TRUE(copyStubFolders(work.path())) << work.path().toStdString(); }

    // The agency for that product type, as a front end sets it up.
    cjLinkAgency& agencyFor(chipType type)
    {
        chipInfo::m_productType = type;
        agency = std::make_unique<cjLinkAgency>("BLE");
        return *agency;
    }

    cjLinkFamily& family() { return *dynamic_cast<cjLinkFamily*>(agency->chipObject()); }

    // The chip of that family, its stubs in place, the probe connected.
    cjLinkAgency& connectedTo(chipType type)
    {
        useChip(type);
        cjLinkAgency& a = agencyFor(type);
        unsigned int sn = 0;
        EXPECT_EQ(a.connect(4000, sn, false), 0) << log.all();
        simprobe::clearEvents();
        virtualMs = 0;
        return a;
    }

    // An empty file under the program folder.
    void placeBesideProgram(const QString& relative)
    {
        const QString path = work.filePath("prog/" + relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // Connected and the stub started: frames go through the mailbox.
    void startLink(const FamilyRow& row)
    {
        useChip(row.type);
        cjLinkAgency& a = agencyFor(row.type);
        unsigned int sn = 0;
        ASSERT_EQ(a.connect(4000, sn, false), 0) << log.all();
        ASSERT_EQ(a.gotoDFU(), 0) << log.all();
        simprobe::clearEvents();
        virtualMs = 0;
    }

    // A stub file with one word of its vector table replaced.
    void patchStubWord(const char* stub, unsigned int offset, uint32_t value)
    {
        QFile f(work.path() + stub);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset));
        const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
        ASSERT_EQ(f.write(bytes, 4), 4);
    }

    static std::vector<simprobe::Event> eventsOf(simprobe::Event::Kind kind)
    {
        std::vector<simprobe::Event> out;
        for (const simprobe::Event& e : simprobe::events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    static unsigned int readsAt(uint32_t address)
    {
        unsigned int n = 0;
        for (const simprobe::Event& e : simprobe::events())
            if (e.kind == simprobe::Event::Read && e.address == address)
                ++n;
        return n;
    }
    static uint32_t chipWord(uint32_t address)
    {
        uint8_t b[4] = {};
        EXPECT_TRUE(simprobe::chip()->readMemory(address, b, 4));
        return getLe32(b);
    }
    static Bytes chipBytes(uint32_t address, size_t n)
    {
        Bytes b(n, 0xEE);
        EXPECT_TRUE(simprobe::chip()->readMemory(address, b.data(), n));
        return b;
    }

    unsigned long virtualMs = 0;
    ScopedSleeper clock{[this](unsigned int ms) { virtualMs += ms; }};
    QTemporaryDir work;
    std::string previousDir;
    std::unique_ptr<cjLinkAgency> agency;
    LogCapture log;
};

#endif
