// DFU stub start over the probe for every family, its failure rows, and the
// firmware download through the started stub.
#include "jlinkfixture.h"
#include "imagesample.h"

#include "link/command.h"

namespace {

using Event = simprobe::Event;

// Expected `gotoDFU` behaviour for one family. The timeout test expects `virtualMs` to equal
// `stopMs + preWaitMs + readyPolls`, that is, one virtual millisecond per ready-word poll. For the
// second row that is 500 + 2 + 600 = 1102.
struct DfuRow {
    FamilyRow family;
    unsigned int readyPolls;
    unsigned int stopMs;     // breakpoint stop 500 ms, run-and-halt 200 ms
    unsigned int preWaitMs;  // pause before the first ready-word read
    // True where `gotoDFU` zeroes the ready word before polling, so a stale value cannot pass for
    // ready.
    bool clearsReadyFirst;
    const char* timeoutText;
    const char* wrongChipText;  // ERROR on a chip of another family
    int wrongChip;              // the family of that chip
};

const char* const TIMEOUT_HW = "Checking DFU timeout! there maybe has hardware default.";

// One row per entry of FAMILIES, in the same order. `wrongChip` picks a simulated chip that the
// family must refuse.
const DfuRow DFU_ROWS[] = {
    {FAMILIES[0], 6000, 500, 0, false, "Checking DFU timeout!", "Invalid chip version.", CHIP_KOVU},
    {FAMILIES[1], 600, 500, 2, false, "Checking DFU timeout!", "Invalid chip version. 0xb88", CHIP_TARVEX},
    {FAMILIES[2], 6000, 200, 0, true, TIMEOUT_HW, "Invalid chip version.0", CHIP_TARVEX},
    {FAMILIES[3], 6000, 500, 0, true, TIMEOUT_HW, "Invalid chip version.", CHIP_TARVEX},
    {FAMILIES[4], 6000, 500, 0, true, TIMEOUT_HW, "Invalid chip version.", CHIP_ZENTA},
};

void PrintTo(const DfuRow& row, std::ostream* os)
{
    *os << row.family.name;
}

// Names each instance after its family, so the family names must be valid gtest name characters.
std::string dfuName(const testing::TestParamInfo<DfuRow>& info)
{
    return info.param.family.name;
}

class DfuStart : public JLinkTest, public ::testing::WithParamInterface<DfuRow>
{
protected:
    // Connected, not started.
    cjLinkAgency& connected(int chipFamily)
    {
        // The simulated chip is chosen before the agency is made. The events and virtual clock are
        // then cleared, so later checks see only what `gotoDFU` does.
        useChip(chipFamily);
        cjLinkAgency& a = agencyFor(GetParam().family.type);
        unsigned int sn = 0;
        EXPECT_EQ(a.connect(4000, sn, false), 0);
        simprobe::clearEvents();
        virtualMs = 0;
        return a;
    }
    // Little-endian word at `offset` in the stub file on disk. Offsets 0 and 4 are compared with
    // MSP and PC after the start.
    uint32_t stubWord(unsigned int offset)
    {
        QFile f(work.path() + GetParam().family.stub);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        return getLe32(reinterpret_cast<const unsigned char*>(b.constData()) + offset);
    }
    // Word 16 bytes into the file's last 48 bytes. For a 1000-byte stub it is read at offset 968.
    uint32_t stubRunAddress()
    {
        QFile f(work.path() + GetParam().family.stub);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        return getLe32(reinterpret_cast<const unsigned char*>(b.constData()) + b.size() - 48 + 16);
    }
};

// After a start, the stub runs with PC and MSP taken from its first two words. No breakpoint
// remains, the ready word is back at 0, exactly one download went to the run address, and the run
// address was written to 0xE000ED08. The elapsed time is only the stop plus the pre-wait, so the
// first ready read already succeeded. A `getInfo` through `Command` then shows the stub answering.
TEST_P(DfuStart, StubStartsFromItsVectorTableAndServesTheMailbox)
{
    const DfuRow& row = GetParam();
    cjLinkAgency& a = connected(row.family.type);
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();

    const uint32_t run = stubRunAddress();
    EXPECT_TRUE(simprobe::stubRunning());
    EXPECT_EQ(simprobe::reg(simprobe::kRegPc), stubWord(4));
    EXPECT_EQ(simprobe::reg(simprobe::kRegMsp), stubWord(0));
    EXPECT_EQ(simprobe::breakpointsSet(), 0);
    EXPECT_EQ(chipWord(row.family.readyWord), 0u);
    const std::vector<Event> downloads = eventsOf(Event::Download);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].address, run);
    EXPECT_EQ(downloads[0].text, work.path().toStdString() + row.family.stub);
    bool vtor = false;
    for (const Event& e : eventsOf(Event::Write))
        vtor = vtor || (e.address == 0xE000ED08 && getLe32(e.bytes.data()) == run);
    EXPECT_TRUE(vtor);
    EXPECT_TRUE(log.has("GoToDFU success!", google::GLOG_INFO));
    EXPECT_EQ(virtualMs, row.stopMs + row.preWaitMs);

    Command cmd;
    cmd.setConnection(&a);
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0) << log.all();
    // Detaches the agency before `cmd` goes out of scope.
    cmd.setConnection(nullptr);
}

TEST_P(DfuStart, MissingStubFailsBeforeTheTargetIsTouched)
{
    cjLinkAgency& a = connected(GetParam().family.type);
    ASSERT_TRUE(QFile::remove(work.path() + GetParam().family.stub));
    EXPECT_EQ(a.gotoDFU(), -10);
    EXPECT_TRUE(log.hasError("get run addr fail "));
    EXPECT_TRUE(log.hasError("dfu stub file: " + work.path().toStdString() + GetParam().family.stub)) << log.all();
    // No probe event at all: the stub file is checked before anything reaches the target.
    EXPECT_TRUE(simprobe::events().empty());
}

TEST_P(DfuStart, StubWithoutTrailerHasNoRunAddress)
{
    cjLinkAgency& a = connected(GetParam().family.type);
    QFile f(work.path() + GetParam().family.stub);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Replaces the stub with 600 bytes of 0x11, which gives the same -10 and no probe traffic.
    f.write(QByteArray(600, '\x11'));
    f.close();
    EXPECT_EQ(a.gotoDFU(), -10);
    EXPECT_TRUE(simprobe::events().empty());
}

TEST_P(DfuStart, ChipOfAnotherFamilyIsRefusedWithNothingDownloaded)
{
    const DfuRow& row = GetParam();
    // Connects to a chip of another family while the agency stays the row's family.
    cjLinkAgency& a = connected(row.wrongChip);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_TRUE(log.hasError(row.wrongChipText)) << log.all();
    EXPECT_TRUE(eventsOf(Event::Download).empty());
    EXPECT_FALSE(simprobe::stubRunning());
}

TEST_P(DfuStart, ReadyWordNeverSetTimesOutAfterTheFamilysPolls)
{
    const DfuRow& row = GetParam();
    cjLinkAgency& a = connected(row.family.type);
    simprobe::setStubNeverReady(true);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_TRUE(log.hasError(row.timeoutText));
    EXPECT_EQ(readsAt(row.family.readyWord), row.readyPolls);
    // For the first row: 500 + 0 + 6000 = 6500 virtual milliseconds.
    EXPECT_EQ(virtualMs, row.stopMs + row.preWaitMs + row.readyPolls);
}

TEST_P(DfuStart, StaleReadyWordIsClearedFirstOnlyWhereTheFamilyDoes)
{
    const DfuRow& row = GetParam();
    cjLinkAgency& a = connected(row.family.type);
    simprobe::setStubNeverReady(true);
    // A non-zero stale value in the ready word. Families that clear it first still time out,
    // because the stub never sets it. Families that do not clear it accept it on the first read
    // and leave the word at 0 afterwards.
    ASSERT_TRUE(simprobe::poke(row.family.readyWord, {0x75, 0x7F, 0x7F, 0x57}));
    if (row.clearsReadyFirst) {
        EXPECT_EQ(a.gotoDFU(), -1);
        EXPECT_TRUE(log.hasError(row.timeoutText));
    } else {
        EXPECT_EQ(a.gotoDFU(), 0);
        EXPECT_EQ(readsAt(row.family.readyWord), 1u);
        EXPECT_EQ(chipWord(row.family.readyWord), 0u);
    }
}

TEST_P(DfuStart, ClosedProbeFailsAtTheFirstStepThatNeedsIt)
{
    const DfuRow& row = GetParam();
    cjLinkAgency& a = connected(row.family.type);
    // With the probe closed, KOVU fails at its reset (-13), and the others fail at the
    // chip-version check, where ZENTA's text carries a trailing "0".
    ASSERT_EQ(a.disconnect(), 0);
    EXPECT_EQ(a.gotoDFU(), -1);
    if (row.family.type == CHIP_KOVU) {
        EXPECT_TRUE(log.hasError("reset fail:-13"));
    } else {
        EXPECT_TRUE(log.hasError(row.family.type == CHIP_ZENTA ? "Invalid chip version.0" : "Invalid chip version."));
    }
    EXPECT_TRUE(eventsOf(Event::Download).empty());
}

TEST_P(DfuStart, FirmwareDownloadPassesThroughTheStartedStub)
{
    const DfuRow& row = GetParam();
    cjLinkAgency& a = connected(row.family.type);
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();
    const sim::Profile& p = *simprobe::chip()->profile();
    // The flash size is passed in KiB, taken from the simulated chip's profile.
    chipInfo::setFlashInfo(p.flashBase, p.flashSize / 1024);

    const Bytes image = afterBuildSample(p.flashBase + 0x4000, 3000, "probe fw");
    const QString path = work.filePath("app_fw.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    f.close();

    Command cmd;
    cmd.setConnection(&a);
    testing::internal::CaptureStdout();
    const int result = cmd.downloadFirmware(path);
    const std::string progress = testing::internal::GetCapturedStdout();
    cmd.setConnection(nullptr);
    ASSERT_EQ(result, 0) << log.all();
    // A 3000-byte image produces three progress lines on stdout, which are captured for the check.
    EXPECT_EQ(progress, "34%\n68%\n100%\n");
    // The image must read back unchanged at `flashBase + 0x4000`, and image entry 0 must record
    // that load address.
    EXPECT_EQ(simprobe::chip()->readFlash(p.flashBase + 0x4000, image.size()), image);
    EXPECT_EQ(simprobe::chip()->imageEntry(0).boot.loadAddr, p.flashBase + 0x4000);
}

INSTANTIATE_TEST_SUITE_P(Families, DfuStart, ::testing::ValuesIn(DFU_ROWS), dfuName);

// Identification cannot tell a TarvexIIbt from a TarvexII, so the console starts the
// TarvexII stub on both: the main cores are one and run it.
TEST_F(JLinkTest, TarvexIIStubRunsOnATarvexIIbt)
{
    // The simulated chip is a TarvexIIbt while the agency is built for TarvexII.
    useChip(CHIP_TARVEX2BT);
    cjLinkAgency& a = agencyFor(CHIP_TARVEX2);
    unsigned int sn = 0;
    ASSERT_EQ(a.connect(4000, sn, false), 0) << log.all();
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();
    EXPECT_TRUE(simprobe::stubRunning());
    Command cmd;
    cmd.setConnection(&a);
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0) << log.all();
    cmd.setConnection(nullptr);
}

// Vector-table checks of the two families that have them.
TEST_F(JLinkTest, TarvexIIbtRefusesAStubWhoseEntryIsZero)
{
    cjLinkAgency& a = connectedTo(CHIP_TARVEX2BT);
    // Word 4 of the stub is its entry, compared with PC in the parameterised start test. A zero
    // entry is refused after the breakpoint stop, with nothing started.
    patchStubWord("/tarvex2btconfig/tarvex2bt_dfu_jlink.bin", 4, 0);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_TRUE(log.hasError("download dfu failed! 0"));
    EXPECT_TRUE(eventsOf(Event::Go).size() == 1u);  // the breakpoint stop only
    EXPECT_FALSE(simprobe::stubRunning());
}

TEST_F(JLinkTest, ZentaRefusesAStubWhoseEntryIsErased)
{
    cjLinkAgency& a = connectedTo(CHIP_ZENTA);
    // Same check with the entry word erased to all ones. This family stops with run-and-halt, so
    // the single Go event is that stop.
    patchStubWord("/zentaconfig/dfu_jlink_down.bin", 4, 0xFFFFFFFF);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_TRUE(log.hasError("read pc Failed!ffffffff"));
    EXPECT_EQ(eventsOf(Event::Go).size(), 1u);  // the run-and-halt stop only
    EXPECT_FALSE(simprobe::stubRunning());
}

// The marker files beside the program.
TEST_F(JLinkTest, TarvexIITypeFileSelectsTheDebugRegisterReset)
{
    // With the marker present, there are no breakpoint or reset events. The first two writes are 1
    // to 0xE000EDFC and then 0x05FA0001 to 0xE000ED0C, and no virtual time passes.
    placeBesideProgram("tarvex2config/tarvex2_type.json");
    cjLinkAgency& a = connectedTo(CHIP_TARVEX2);
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();
    EXPECT_TRUE(log.has("sepecail reset", google::GLOG_INFO));
    EXPECT_TRUE(log.has("type path: " + work.filePath("prog").toStdString() + "/tarvex2config/tarvex2_type.json",
                        google::GLOG_INFO));
    EXPECT_TRUE(eventsOf(Event::SetBP).empty());
    EXPECT_TRUE(eventsOf(Event::Reset).empty());
    const std::vector<Event> writes = eventsOf(Event::Write);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0xE000EDFCu);
    EXPECT_EQ(getLe32(writes[0].bytes.data()), 1u);
    EXPECT_EQ(writes[1].address, 0xE000ED0Cu);
    EXPECT_EQ(getLe32(writes[1].bytes.data()), 0x05FA0001u);
    EXPECT_EQ(virtualMs, 0u);
}

TEST_F(JLinkTest, BackslashNamedFileAboveTheProgramFolderIsNoMarker)
{
    // A file whose name contains backslashes, sitting in the work folder, is not taken as the
    // marker, so the usual breakpoint stop at 0x22B7D is used.
    QFile odd(work.filePath("prog\\tarvex2config\\tarvex2_type.json"));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.close();
    cjLinkAgency& a = connectedTo(CHIP_TARVEX2);
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();
    EXPECT_FALSE(log.has("sepecail reset", google::GLOG_INFO));
    EXPECT_EQ(eventsOf(Event::SetBP).at(0).address, 0x22B7Du);
}

TEST_F(JLinkTest, ZentaTypeFileOnlyAddsALogLine)
{
    // The marker only adds the log line; exactly one reset event still occurs.
    placeBesideProgram("zentaconfig/zenta_type.json");
    cjLinkAgency& a = connectedTo(CHIP_ZENTA);
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();
    EXPECT_TRUE(log.has("sepecail reset", google::GLOG_INFO));
    EXPECT_EQ(eventsOf(Event::Reset).size(), 1u);
}

TEST_F(JLinkTest, KovuPowersItsRamBeforeTheBreakpointStop)
{
    // The writes must come in exactly this order, with one reset in total, and the breakpoint goes
    // to 0x3FFB5.
    cjLinkAgency& a = connectedTo(CHIP_KOVU);
    ASSERT_EQ(a.gotoDFU(), 0) << log.all();
    // Reset, halt, guard and control words, power, then the stop without a second reset.
    std::vector<uint32_t> writes;
    for (const Event& e : eventsOf(Event::Write))
        writes.push_back(e.address);
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0], 0x4000A704u);
    EXPECT_EQ(writes[1], 0x4000A700u);
    EXPECT_EQ(writes[2], 0xA000A488u);
    EXPECT_EQ(writes[3], 0xA000A48Cu);
    EXPECT_EQ(writes[4], 0xA000A490u);
    EXPECT_EQ(eventsOf(Event::Reset).size(), 1u);
    EXPECT_EQ(eventsOf(Event::SetBP).at(0).address, 0x3FFB5u);
    EXPECT_TRUE(simprobe::chip()->ramPowered());
}

TEST_F(JLinkTest, GenericObjectHasNoDfuStart)
{
    useChip(CHIP_TARVEX);
    // An agency for CHIP_NONE refuses `gotoDFU` without touching the probe.
    cjLinkAgency& a = agencyFor(CHIP_NONE);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_TRUE(simprobe::events().empty());
}

}  // namespace
