// RAM images through the probe: stop, download, read-back verification and
// the start from the image's vector table, for every family.
#include "jlinkfixture.h"

#include <sstream>

namespace {

using Event = simprobe::Event;

struct RamRow {
    FamilyRow family;
    uint32_t base;            // where the image goes, in the family's RAM
    bool breakpointStop;      // the DFU breakpoint stop (500 ms) instead of run and halt
    unsigned int stopMs;
    const char* downloadFail;  // ERROR of a failed download, before the address
    const char* wrongChip;     // ERROR when the identification word differs; null = no check
    bool evenEntry;
    bool clearsReadyWord;
    uint32_t powerBase;        // power registers the RAM load never writes; 0 = none
};

const RamRow RAM_ROWS[] = {
    {FAMILIES[0], 0x00820000, true, 500, "Failed to DownloadFile to 0x", "Invalid chip version.", true, false, 0},
    {FAMILIES[1], 0x20004000, false, 500, "Failed to DownloadFile to 0x", "Invalid chip version. 0x1234", false,
     false, 0xA000A488},
    {FAMILIES[2], 0x20004000, false, 200, "Failed to DownloadFile to: 0x", nullptr, false, false, 0x4000A488},
    {FAMILIES[3], 0x20004000, false, 200, "Failed to DownloadFile to: 0x", nullptr, false, true, 0x4000A488},
    {FAMILIES[4], 0x20004000, false, 200, "Failed to DownloadFile to: 0x", nullptr, false, true, 0x4000A488},
};

void PrintTo(const RamRow& row, std::ostream* os)
{
    *os << row.family.name;
}

std::string ramName(const testing::TestParamInfo<RamRow>& info)
{
    return info.param.family.name;
}

std::string hexOf(uint32_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

class RamLoad : public JLinkTest, public ::testing::WithParamInterface<RamRow>
{
protected:
    // A RAM image: stack pointer, odd entry (Thumb), then a counting pattern.
    QString writeImage(const QString& name, uint32_t base, size_t size = 256)
    {
        image.clear();
        putLe32(image, base + 0x1000);
        putLe32(image, base + 0x101);
        for (size_t i = image.size(); i < size; ++i)
            image.push_back(static_cast<unsigned char>(i * 7 + 3));
        return writeFile(name, image);
    }
    QString writeFile(const QString& name, const Bytes& content)
    {
        const QString path = work.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size()));
        return path;
    }
    static std::vector<Event> writesAt(uint32_t address)
    {
        std::vector<Event> out;
        for (const Event& e : simprobe::events())
            if (e.kind == Event::Write && e.address == address)
                out.push_back(e);
        return out;
    }
    // Index of the first event of that kind from `from` on; events().size() when none.
    static size_t indexOf(Event::Kind kind, size_t from = 0)
    {
        const auto& ev = simprobe::events();
        for (size_t i = from; i < ev.size(); ++i)
            if (ev[i].kind == kind)
                return i;
        return ev.size();
    }
    // Connected (no stub running), a stale ready word in place, the image loaded and in RAM.
    void load(bool start)
    {
        const RamRow& row = GetParam();
        cjLinkAgency& a = connectedTo(row.family.type);
        // A stub ran before: its ready word must not be taken for a new stub's.
        simprobe::poke(row.family.readyWord, {0x75, 0x7F, 0x7F, 0x57});
        const QString path = writeImage("app.bin", row.base);
        ASSERT_EQ(a.downloadBinToRam(path, row.base, start), 0) << log.all();
        EXPECT_EQ(chipBytes(row.base, image.size()), image);
    }
    Bytes image;
};

TEST_P(RamLoad, ImageIsStartedFromItsVectorTable)
{
    const RamRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(load(true));
    EXPECT_EQ(virtualMs, row.stopMs) << "the only pause is the stop";
    EXPECT_TRUE(log.has("load to ram finish", google::GLOG_INFO));

    // Vector table offset, then the core started at the entry with the image's stack.
    const std::vector<Event> vtor = writesAt(0xE000ED08);
    ASSERT_EQ(vtor.size(), 1u);
    Bytes base;
    putLe32(base, row.base);
    EXPECT_EQ(vtor[0].bytes, base);
    const uint32_t entry = row.base + 0x101;
    EXPECT_EQ(simprobe::reg(15), row.evenEntry ? entry - 1 : entry);
    EXPECT_EQ(simprobe::reg(17), row.base + 0x1000);
    EXPECT_TRUE(log.has("pc:0x" + hexOf(entry), google::GLOG_INFO));
    EXPECT_TRUE(log.has("msp:0x" + hexOf(row.base + 0x1000), google::GLOG_INFO));
    EXPECT_EQ(simprobe::runningImage(), row.base);
    EXPECT_FALSE(simprobe::isHalted()) << "the image runs, no breakpoint stops it";
    EXPECT_EQ(simprobe::breakpointsSet(), 0);
    EXPECT_FALSE(simprobe::stubRunning());

    // The ready word is cleared before the core goes, by the families that do it.
    const std::vector<Event> ready = writesAt(row.family.readyWord);
    if (row.clearsReadyWord) {
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].bytes, (Bytes{0, 0, 0, 0}));
        EXPECT_EQ(chipWord(row.family.readyWord), 0u);
    } else {
        EXPECT_TRUE(ready.empty());
    }

    // RAM power comes from the ROM after the reset: no power register is written.
    if (row.powerBase) {
        for (uint32_t r = row.powerBase; r <= row.powerBase + 8; r += 4)
            EXPECT_TRUE(writesAt(r).empty()) << std::hex << r;
    }

    const size_t lastGo = [] {
        const auto& ev = simprobe::events();
        for (size_t i = ev.size(); i-- > 0;)
            if (ev[i].kind == Event::Go)
                return i;
        return ev.size();
    }();
    ASSERT_LT(lastGo, simprobe::events().size());
    if (row.breakpointStop) {
        // Stop at the DFU breakpoint, which is cleared only before the image starts.
        const std::vector<Event> bps = eventsOf(Event::SetBP);
        ASSERT_EQ(bps.size(), 1u);
        EXPECT_EQ(bps[0].address, 0x2F831u);
        EXPECT_EQ(bps[0].value, 1u);
        const size_t clr = indexOf(Event::ClrBP);
        EXPECT_GT(clr, indexOf(Event::Download));
        EXPECT_LT(clr, lastGo);
    } else {
        EXPECT_TRUE(eventsOf(Event::SetBP).empty());
        EXPECT_TRUE(eventsOf(Event::ClrBP).empty());
    }
    if (row.clearsReadyWord) {
        const auto& ev = simprobe::events();
        size_t readyAt = ev.size();
        for (size_t i = 0; i < ev.size(); ++i)
            if (ev[i].kind == Event::Write && ev[i].address == row.family.readyWord)
                readyAt = i;
        EXPECT_LT(readyAt, lastGo);
    }
}

TEST_P(RamLoad, WithoutStartTheCoreStaysHaltedAndNothingIsWrittenAfterTheVerify)
{
    const RamRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(load(false));
    EXPECT_TRUE(writesAt(0xE000ED08).empty());
    EXPECT_TRUE(eventsOf(Event::WriteReg).empty());
    EXPECT_EQ(indexOf(Event::Go, indexOf(Event::Download)), simprobe::events().size()) << "no resume";
    EXPECT_TRUE(simprobe::isHalted());
    EXPECT_EQ(simprobe::runningImage(), 0u);
    EXPECT_EQ(chipWord(row.family.readyWord), READY_VALUE) << "left alone without a start";
    EXPECT_FALSE(log.contains("set start"));
    EXPECT_TRUE(log.has("load to ram finish", google::GLOG_INFO));
    // The stop's breakpoint stays armed on the Tarvex.
    EXPECT_EQ(simprobe::breakpointsSet(), row.breakpointStop ? 1 : 0);
}

TEST_P(RamLoad, ImageDifferingInItsLastByteFailsTheVerify)
{
    const RamRow& row = GetParam();
    cjLinkAgency& a = connectedTo(row.family.type);
    const QString path = writeImage("app.bin", row.base);
    // The chip shows the last word with its top byte (the image's last byte) changed.
    const uint32_t lastWord = getLe32(&image[image.size() - 4]);
    simprobe::setWord(row.base + static_cast<uint32_t>(image.size()) - 4, lastWord ^ 0x01000000u);

    EXPECT_EQ(a.downloadBinToRam(path, row.base, true), -1);
    EXPECT_TRUE(log.hasError("verify fail" + hexOf(row.base))) << log.all();
    EXPECT_TRUE(log.has("finish verify -1", google::GLOG_INFO));
    EXPECT_TRUE(writesAt(0xE000ED08).empty());
    EXPECT_EQ(simprobe::runningImage(), 0u);
}

TEST_P(RamLoad, ChipOfAnotherKindIsRefusedBeforeTheDownloadWhereTheFamilyChecks)
{
    const RamRow& row = GetParam();
    cjLinkAgency& a = connectedTo(row.family.type);
    simprobe::setWord(0x45004, 0x1234);
    const QString path = writeImage("app.bin", row.base);

    const int result = a.downloadBinToRam(path, row.base, true);
    if (row.wrongChip) {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(log.hasError(row.wrongChip)) << log.all();
        EXPECT_TRUE(eventsOf(Event::Download).empty());
    } else {
        EXPECT_EQ(result, 0) << log.all();
    }
}

TEST_P(RamLoad, ClosedProbeFailsAtTheCheckOrTheDownload)
{
    const RamRow& row = GetParam();
    cjLinkAgency& a = connectedTo(row.family.type);
    const QString path = writeImage("app.bin", row.base);
    ASSERT_EQ(a.disconnect(), 0);
    simprobe::clearEvents();

    EXPECT_EQ(a.downloadBinToRam(path, row.base, true), -1);
    if (row.wrongChip) {
        EXPECT_TRUE(log.hasErrorStarting(row.family.type == CHIP_KOVU ? "Invalid chip version. 0x0"
                                                                      : "Invalid chip version."));
    } else {
        EXPECT_TRUE(log.hasError(row.downloadFail + hexOf(row.base))) << log.all();
    }
    EXPECT_FALSE(log.contains("load to ram finish"));
}

TEST_P(RamLoad, FileThatIsNoBinIsDownloadedThenRefused)
{
    const RamRow& row = GetParam();
    cjLinkAgency& a = connectedTo(row.family.type);
    writeImage("app.bin", row.base);
    const QString hexPath = writeFile("app.hex", image);

    EXPECT_EQ(a.downloadBinToRam(hexPath, row.base, true), -1);
    ASSERT_EQ(eventsOf(Event::Download).size(), 1u) << "the probe takes any file";
    EXPECT_TRUE(log.hasError("not bin file" + hexPath.toStdString()));
    EXPECT_TRUE(log.hasError("verify fail" + hexOf(row.base)));
}

// An image that runs past the end of the RAM window it starts in is refused
// before the probe does anything; one that ends at the window's last byte loads.
TEST_P(RamLoad, ImagePassingItsWindowIsRefusedBeforeAnyProbeRequest)
{
    const RamRow& row = GetParam();
    const struct {
        chipType type;
        uint32_t windowEnd;  // one past the last byte of the window that holds row.base
    } ends[] = {{CHIP_TARVEX, 0x00840000}, {CHIP_KOVU, 0x20080000}, {CHIP_ZENTA, 0x20010000},
                {CHIP_TARVEX2, 0x20040000}, {CHIP_TARVEX2BT, 0x20040000}};
    uint32_t end = 0;
    for (const auto& e : ends)
        if (e.type == row.family.type)
            end = e.windowEnd;
    ASSERT_NE(end, 0u);
    cjLinkAgency& a = connectedTo(row.family.type);
    const Bytes before = chipBytes(row.base, 64);

    const QString path = writeImage("big.bin", row.base, end - row.base + 1);
    EXPECT_EQ(a.downloadBinToRam(path, row.base, true), -1);
    EXPECT_TRUE(log.hasErrorStarting("ram image out of ram window: 0x" + hexOf(row.base))) << log.all();
    EXPECT_TRUE(simprobe::events().empty()) << "the probe was used";
    EXPECT_EQ(chipBytes(row.base, 64), before);

    const QString fits = writeImage("fits.bin", row.base, end - row.base);
    EXPECT_EQ(a.downloadBinToRam(fits, row.base, false), 0) << log.all();
    EXPECT_EQ(chipBytes(row.base, 64), Bytes(image.begin(), image.begin() + 64));
}

INSTANTIATE_TEST_SUITE_P(Families, RamLoad, ::testing::ValuesIn(RAM_ROWS), ramName);

TEST_F(JLinkTest, VerifyComparesEveryByteInOneRead)
{
    cjLinkAgency& a = connectedTo(CHIP_TARVEX);
    cjLinkFamily& link = family();
    const uint32_t base = 0x00820000;
    Bytes content(4096);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i ^ (i >> 8));
    ASSERT_TRUE(simprobe::poke(base, content));
    auto write = [this](const QString& name, const Bytes& b) {
        const QString path = work.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
        return path;
    };
    Bytes lastDiffers = content;
    lastDiffers.back() ^= 0x80;

    struct Case {
        const char* name;
        QString path;
        int result;
        const char* error;  // null: none
    } cases[] = {
        {"identical", write("same.bin", content), 0, nullptr},
        {"upper-case suffix", write("same.BIN", content), 0, nullptr},
        {"last byte differs", write("last.bin", lastDiffers), -1, nullptr},
        {"empty file", write("empty.bin", {}), -1, "read  error"},
        {"not a bin", write("same.hex", content), -1, "not bin file"},
        {"missing file", work.filePath("missing.bin"), -1, "not bin file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        simprobe::clearEvents();
        EXPECT_EQ(link.verifybin(c.path, base), c.result);
        if (c.error) {
            EXPECT_TRUE(log.hasErrorStarting(c.error)) << log.all();
        } else {
            EXPECT_TRUE(log.has("finish verify " + std::to_string(c.result), google::GLOG_INFO));
            const std::vector<Event> reads = eventsOf(Event::Read);
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].address, base);
            EXPECT_EQ(reads[0].value, content.size());
        }
    }
    (void)a;
}

TEST_F(JLinkTest, GenericObjectHasNoRamLoad)
{
    useChip(CHIP_TARVEX);
    cjLinkAgency& a = agencyFor(CHIP_NONE);
    EXPECT_EQ(a.downloadBinToRam(work.filePath("x.bin"), 0x00820000, true), -1);
    EXPECT_TRUE(simprobe::events().empty());
}

// RAM power as the chip has it: a pin reset leaves the RAM off; a core reset
// and a resume run the ROM, which powers it.
TEST_F(JLinkTest, RomPowersTheRamOnlyWhenResumedAfterACoreReset)
{
    connectedTo(CHIP_ZENTA);
    const unsigned char word[4] = {1, 2, 3, 4};
    JLINKARM_ClrRESET();
    JLINKARM_SetRESET();
    EXPECT_LT(JLINKARM_WriteMem(0x20004000, 4, word), 0) << "unpowered after the pin reset";
    ASSERT_EQ(JLINKARM_Reset(), 0);
    EXPECT_LT(JLINKARM_WriteMem(0x20004000, 4, word), 0) << "the ROM has not run yet";
    JLINKARM_Go();
    JLINKARM_Halt();
    EXPECT_EQ(JLINKARM_WriteMem(0x20004000, 4, word), 4);
    EXPECT_TRUE(simprobe::chip()->ramPowered());
}

}  // namespace
