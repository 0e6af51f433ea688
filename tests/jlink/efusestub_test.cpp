// eFuse reads through the started stub, the data-key load of a secure chip,
// and the eFuse controller driven through the probe.
#include "jlinkfixture.h"

#include "jlink/jlinkfamily.h"

namespace {

using Event = simprobe::Event;

// Parameterised over all families. `efuseFrames` keeps only the eFuse requests the simulated stub
// received, in order.
class StubEfuse : public JLinkTest, public ::testing::WithParamInterface<FamilyRow>
{
protected:
    std::vector<sim::Frame> efuseFrames() const
    {
        std::vector<sim::Frame> out;
        for (const sim::Frame& f : simprobe::chip()->requests())
            if (f.code == sim::kEfuse)
                out.push_back(f);
        return out;
    }
};

TEST_P(StubEfuse, ReadSendsOffsetAndLengthAndChecksTheirEcho)
{
    startLink(GetParam());
    auto& fuses = simprobe::chip()->efuse();
    // Fuse byte i holds (i*5 + 1) mod 256, so the eight bytes at 0x150 differ from each other and
    // from their neighbours.
    for (size_t i = 0; i < fuses.size(); ++i)
        fuses[i] = static_cast<uint8_t>(i * 5 + 1);
    simprobe::chip()->clearRequests();

    unsigned char data[8] = {};
    ASSERT_EQ(agency->readEfuse(0x150, 8, data), 0) << log.all();
    EXPECT_EQ(Bytes(data, data + 8), Bytes(fuses.begin() + 0x150, fuses.begin() + 0x158));
    ASSERT_EQ(efuseFrames().size(), 1u);
    // For offset 0x150 and length 8 the stub must see exactly "01 50 01 08 00". Compare "01 52 01
    // 04 00" for 0x152 and 4 in the key tests.
    EXPECT_EQ(efuseFrames()[0].payload, hexBytes("01 50 01 08 00"));

    // Refused before anything is sent.
    simprobe::chip()->clearRequests();
    cjLinkFamily& link = family();
    // A length of 6, a null buffer and an offset of 0x10000 each return -2 before any request is
    // sent.
    EXPECT_EQ(link.dfuReadEfuse(0, 6, data), -2);
    EXPECT_EQ(link.dfuReadEfuse(0, 4, nullptr), -2);
    EXPECT_EQ(link.dfuReadEfuse(0x10000, 4, data), -2) << "an offset the request cannot carry";
    EXPECT_TRUE(efuseFrames().empty());

    // A reply whose length echo differs is no answer to this request.
    simprobe::chip()->addFault({sim::kEfuse, 0, sim::FaultKind::LengthEcho, 0});
    // On a -1 reply the caller's buffer must keep its prior contents.
    unsigned char kept[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(link.dfuReadEfuse(0x10, 4, kept), -1);
    EXPECT_EQ(Bytes(kept, kept + 4), (Bytes{0xAA, 0xAA, 0xAA, 0xAA}));
}

INSTANTIATE_TEST_SUITE_P(Families, StubEfuse, ::testing::ValuesIn(FAMILIES), familyName);

// Addresses of the key engine and its source word, in the order of the load.
constexpr uint32_t KEY_CLEAR = 0xA000D458;
constexpr uint32_t KEY_WORD_FROM = 0xA001720C;
constexpr uint32_t KEY_WORD = 0xA000D46C;
constexpr uint32_t KEY_SOURCE = 0xA000D468;
constexpr uint32_t KEY_START = 0xA000D464;
constexpr uint32_t KEY_LOAD = 0xA000D470;

// One probe access to the key engine. Reads record value 0, so equality compares only address and
// direction for them.
struct Access {
    bool write;
    uint32_t address;
    uint32_t value;  // written value; 0 for reads
    bool operator==(const Access& o) const
    {
        return write == o.write && address == o.address && value == o.value;
    }
};

void PrintTo(const Access& a, std::ostream* os)
{
    *os << (a.write ? "W " : "R ") << std::hex << a.address << "=" << a.value;
}

// Probe accesses to the key engine, in order.
std::vector<Access> keyEngineAccesses()
{
    std::vector<Access> out;
    for (const Event& e : simprobe::events()) {
        // The inclusive range 0xA000D458..0xA000D470 covers the clear, word, source, start and
        // load registers. The source word lies outside it and is matched on its own.
        const bool engine = (e.address >= KEY_CLEAR && e.address <= KEY_LOAD) || e.address == KEY_WORD_FROM;
        if (!engine)
            continue;
        if (e.kind == Event::Write)
            out.push_back({true, e.address, getLe32(e.bytes.data())});
        else if (e.kind == Event::Read)
            out.push_back({false, e.address, 0});
    }
    return out;
}

// The four families that load a key.
const FamilyRow KEY_FAMILIES[] = {FAMILIES[0], FAMILIES[1], FAMILIES[3], FAMILIES[4]};

class KeyLoad : public StubEfuse
{
protected:
    // Writes the mode bytes at eFuse offset 0x152, which `fetchDataKey` reads with one 4-byte
    // eFuse request.
    void setMode(const Bytes& fourBytes)
    {
        std::copy(fourBytes.begin(), fourBytes.end(), simprobe::chip()->efuse().begin() + 0x152);
    }
    cjLinkFamily& started()
    {
        startLink(GetParam());
        // A distinctive word at the key source, so the test can see it copied into KEY_WORD.
        // Events and requests are then cleared to isolate `fetchDataKey`.
        simprobe::setWord(KEY_WORD_FROM, 0xC0DE5EED);
        simprobe::clearEvents();
        simprobe::chip()->clearRequests();
        return family();
    }
};

TEST_P(KeyLoad, ModeZeroTouchesNoEngine)
{
    cjLinkFamily& link = started();
    setMode(hexBytes("00 00 12 34"));  // only the low half counts
    // Mode zero: one eFuse read, two info lines, a true result, and no access to the key engine.
    EXPECT_TRUE(link.fetchDataKey());
    EXPECT_TRUE(keyEngineAccesses().empty());
    ASSERT_EQ(efuseFrames().size(), 1u);
    EXPECT_EQ(efuseFrames()[0].payload, hexBytes("01 52 01 04 00"));
    EXPECT_TRUE(log.has("read encMode value is 0", google::GLOG_INFO));
    EXPECT_TRUE(log.has("none-secure mode ,return !", google::GLOG_INFO));
}

// The six steps are: clear, read the source word, write it to KEY_WORD, write the source address,
// write 3 to start, poll KEY_START until idle, and write 1 to load.
TEST_P(KeyLoad, SecureChipRunsTheSixSteps)
{
    struct Case {
        unsigned int busyReads;  // reads that still show the engine busy
    } cases[] = {{0}, {3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busyReads);
        cjLinkFamily& link = started();
        setMode(hexBytes("01 00 00 00"));
        simprobe::chip()->setKeyEngineDelay(c.busyReads);
        const unsigned int loadsBefore = simprobe::chip()->keyLoads();
        EXPECT_TRUE(link.fetchDataKey()) << log.all();

        std::vector<Access> expected = {
            {true, KEY_CLEAR, 0}, {false, KEY_WORD_FROM, 0}, {true, KEY_WORD, 0xC0DE5EED},
            {true, KEY_SOURCE, 0xA0017060}, {true, KEY_START, 3},
        };
        // `busyReads` busy reads plus the final idle one. With 3 busy reads that makes four reads
        // of KEY_START and 3 virtual ms.
        for (unsigned int i = 0; i <= c.busyReads; ++i)
            expected.push_back({false, KEY_START, 0});
        expected.push_back({true, KEY_LOAD, 1});
        EXPECT_EQ(keyEngineAccesses(), expected);
        EXPECT_EQ(virtualMs, c.busyReads * 1u);
        EXPECT_EQ(simprobe::chip()->keyLoads(), loadsBefore + 1);
        EXPECT_TRUE(log.has("fetch_Data_key_after_write succeed", google::GLOG_INFO));
    }
}

TEST_P(KeyLoad, FailuresEndWithFalseAndOneError)
{
    // A stuck engine: bounded polls, no load.
    {
        cjLinkFamily& link = started();
        setMode(hexBytes("02 00 00 00"));
        simprobe::chip()->setKeyEngineDelay(sim::Chip::kNever);
        EXPECT_FALSE(link.fetchDataKey());
        EXPECT_TRUE(log.hasError("fetch_Data_key_after_write key engine timeout"));
        // A stuck engine is polled exactly POLLS times, waiting POLL_MS after each read.
        EXPECT_EQ(readsAt(KEY_START), jlinkKeyEngine::POLLS);
        EXPECT_EQ(virtualMs, jlinkKeyEngine::POLLS * jlinkKeyEngine::POLL_MS);
        for (const Access& x : keyEngineAccesses())
            EXPECT_FALSE(x.write && x.address == KEY_LOAD);
        EXPECT_EQ(simprobe::chip()->keyLoads(), 0u);
    }
    // A failed access at the source write.
    {
        // Clears the log so the next error check applies only to this block.
        log.lines.clear();
        cjLinkFamily& link = started();
        setMode(hexBytes("01 00 00 00"));
        simprobe::failWrites(KEY_SOURCE, 4);
        EXPECT_FALSE(link.fetchDataKey());
        EXPECT_TRUE(log.hasError("fetch_Data_key_after_write access memory failed"));
        // Four accesses: the clear, the source-word read, the KEY_WORD write and the failed
        // KEY_SOURCE write.
        EXPECT_EQ(keyEngineAccesses().size(), 4u) << "nothing after the failed step";
    }
    // The mode cannot be read.
    {
        log.lines.clear();
        cjLinkFamily& link = started();
        // A wrong-status reply to the eFuse read leaves the mode unknown, so the engine is never
        // touched.
        simprobe::chip()->addFault({sim::kEfuse, 0, sim::FaultKind::WrongStatus, 0});
        EXPECT_FALSE(link.fetchDataKey());
        EXPECT_TRUE(log.hasError("read Efuse Data Failed!"));
        EXPECT_TRUE(keyEngineAccesses().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, KeyLoad, ::testing::ValuesIn(KEY_FAMILIES), familyName);

TEST_F(JLinkTest, ZentaNeedsNoKeyAndTheGenericObjectHasNone)
{
    startLink(FAMILIES[2]);
    simprobe::chip()->efuse()[0x152] = 1;
    simprobe::chip()->clearRequests();
    log.lines.clear();
    // FAMILIES[2] returns true with no eFuse request, no probe event and no log line, even though
    // the mode byte is 1.
    EXPECT_TRUE(family().fetchDataKey());
    EXPECT_EQ(simprobe::chip()->requestCount(sim::kEfuse), 0u);
    EXPECT_TRUE(simprobe::events().empty());
    EXPECT_TRUE(log.lines.empty());

    agencyFor(CHIP_NONE);
    // The CHIP_NONE agency's chip object must be a `cjLinkOperate`, which has no eFuse or key
    // support: false and -1 throughout.
    auto* generic = dynamic_cast<cjLinkOperate*>(agency->chipObject());
    ASSERT_NE(generic, nullptr);
    unsigned char data[4];
    EXPECT_FALSE(generic->fetchDataKey());
    EXPECT_EQ(generic->dfuReadEfuse(0, 4, data), -1);
    EXPECT_EQ(agency->readEfuse(0, 4, data), -1);
}

// The eFuse controller through the probe.
struct RegisterRow {
    FamilyRow family;
    uint32_t base;  // F; 0 = the family has no register routines
};

// Only the last three families have a controller base; the first two expect -1 with no probe
// traffic.
const RegisterRow REGISTER_ROWS[] = {
    {FAMILIES[0], 0}, {FAMILIES[1], 0}, {FAMILIES[2], 0xA0016000},
    {FAMILIES[3], 0x40016000}, {FAMILIES[4], 0x40016000},
};

void PrintTo(const RegisterRow& row, std::ostream* os)
{
    *os << row.family.name;
}

class RegisterEfuse : public JLinkTest, public ::testing::WithParamInterface<RegisterRow>
{
protected:
    // Write events only, each with its little-endian value, in order.
    static std::vector<Access> writes()
    {
        std::vector<Access> out;
        for (const Event& e : simprobe::events())
            if (e.kind == Event::Write)
                out.push_back({true, e.address, getLe32(e.bytes.data())});
        return out;
    }
};

TEST_P(RegisterEfuse, ReadEndsAtTheMissingReadClock)
{
    const RegisterRow& row = GetParam();
    cjLinkAgency& a = connectedTo(row.family.type);
    (void)a;
    cjLinkFamily& link = family();
    unsigned char data[8] = {};
    // Every family returns -1 without any probe event. Only families with a base log the
    // read-clock error and also check that a length of 6 gives -2.
    EXPECT_EQ(link.registerReadEfuse(0, 8, data), -1);
    EXPECT_TRUE(simprobe::events().empty()) << "nothing is read";
    EXPECT_EQ(log.hasError("Open Efuse Read Clock Failed!"), row.base != 0);
    if (row.base) {
        EXPECT_EQ(link.registerReadEfuse(0, 6, data), -2);
    }
}

TEST_P(RegisterEfuse, WriteProgramsWordsBetweenTheControllerSteps)
{
    const RegisterRow& row = GetParam();
    connectedTo(row.family.type);
    cjLinkFamily& link = family();
    unsigned char data[8] = {0x11, 0x22, 0x33, 0x44, 0x05, 0x06, 0x07, 0x08};
    if (!row.base) {
        EXPECT_EQ(link.registerWriteEfuse(0x20, 8, data), -1);
        EXPECT_TRUE(simprobe::events().empty());
        return;
    }
    // Lengths that are no whole words, or that leave the eFuse, blow nothing.
    EXPECT_EQ(link.registerWriteEfuse(0x20, 6, data), -2);
    // 508 + 8 = 516 runs past the eFuse, so the write is refused with -2.
    EXPECT_EQ(link.registerWriteEfuse(508, 8, data), -2);
    EXPECT_TRUE(simprobe::events().empty());

    // The controller reports ready and done; every word is taken.
    simprobe::setWord(0xA000E264, 0x11);
    simprobe::setWord(0xA0016410, 0x40);
    ASSERT_EQ(link.registerWriteEfuse(0x20, 8, data), 0) << log.all();
    const uint32_t f = row.base;
    // Data bytes are programmed as little-endian words at the base plus the eFuse offset: 11 22 33
    // 44 at offset 0x20 becomes 0x44332211 at f + 0x20.
    const std::vector<Access> expected = {
        {true, f + 0x400, 0x10000050}, {true, f + 0x404, 0},
        {true, 0xA000E254, 0x10}, {true, 0xA000E254, 0x130010},
        {true, 0xA000E258, 0x16}, {true, 0xA000E258, 0x150016},
        {true, 0xA000E25C, 0x12}, {true, 0xA000E25C, 0x90012},
        {true, 0xA000E260, 0x2800}, {true, 0xA000E260, 0x2801}, {true, 0xA000E260, 0x2805},
        {true, f + 0x20, 0x44332211}, {true, f + 0x24, 0x08070605},
        {true, 0xA000E260, 0x2815}, {true, 0xA000E260, 0x2800}, {true, f + 0x404, 0x2801},
    };
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(Bytes(simprobe::chip()->efuse().begin() + 0x20, simprobe::chip()->efuse().begin() + 0x28),
              Bytes(data, data + 8));
    // Ready is seen on the first read, so no poll delay elapses.
    EXPECT_EQ(virtualMs, 0u);

    // A controller that never gets ready: ten reads, a millisecond after each, nothing programmed.
    connectedTo(row.family.type);
    cjLinkFamily& again = family();
    EXPECT_EQ(again.registerWriteEfuse(0x40, 4, data), -1);
    EXPECT_EQ(readsAt(0xA000E264), 10u);
    EXPECT_EQ(virtualMs, 10u);
    // The eleven writes are the setup writes up to the third 0xA000E260 write. Programming never
    // starts, because ready never appears.
    EXPECT_EQ(writes().size(), 11u);
}

// Instances are named after the row's family.
INSTANTIATE_TEST_SUITE_P(Families, RegisterEfuse, ::testing::ValuesIn(REGISTER_ROWS),
                         [](const testing::TestParamInfo<RegisterRow>& info) { return info.param.family.name; });

}  // namespace
