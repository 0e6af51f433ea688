// Probe primitives, connecting, chip identification and the agency against
// the stand-in probe library.
#include "jlinkfixture.h"

#include <algorithm>
#include <functional>
#include <set>

namespace {

using Event = simprobe::Event;

// --- guards of the primitives ---

struct GuardCase {
    // The name is used in the trace; the call runs one primitive on a cjLinkOperate, and its
    // return code is checked.
    const char* name;
    std::function<int(cjLinkOperate&)> call;
    bool needsConnection;  // false: only the halted check applies
};

std::vector<GuardCase> guardCases()
{
    // Static so that the capture-less lambdas can point at buffers that outlive this function.
    static unsigned char buf[8];
    static unsigned int words[2];
    // The path given to downloadFile does not matter here, because each case expects the guard's
    // code with no library event.
    return {
        {"reset", [](cjLinkOperate& l) { return l.reset(); }, true},
        {"resetNoHalt", [](cjLinkOperate& l) { return l.resetNoHalt(); }, true},
        {"halt", [](cjLinkOperate& l) { return l.halt(); }, true},
        {"resume", [](cjLinkOperate& l) { return l.resume(); }, true},
        {"readMemory", [](cjLinkOperate& l) { return l.readMemory(0x30000000, 4, buf); }, true},
        {"readMemoryU32", [](cjLinkOperate& l) { return l.readMemoryU32(0x30000000, 2, words); }, true},
        {"writeMemory", [](cjLinkOperate& l) { return l.writeMemory(0x30000000, 4, buf); }, true},
        {"writeMemoryU32", [](cjLinkOperate& l) { return l.writeMemoryU32(0x30000000, 1); }, true},
        {"downloadFile", [](cjLinkOperate& l) { return l.downloadFile("/nonexistent.bin", 0x30000000); }, true},
    };
}

TEST_F(JLinkTest, PrimitivesReportClosedProbeAndMissingTarget)
{
    useChip(CHIP_TARVEX);
    cjLinkOperate link;
    for (const GuardCase& c : guardCases()) {
        SCOPED_TRACE(c.name);
        simprobe::clearEvents();
        // On a probe never opened, every primitive returns -13 and no library event is recorded.
        EXPECT_EQ(c.call(link), -13);
        EXPECT_TRUE(simprobe::events().empty());
    }
    // Open, but the target does not answer.
    simprobe::setTargetAbsent(true);
    unsigned int sn = 0;
    ASSERT_EQ(link.connect(4000, sn, false), simprobe::kConnectFailCode);
    ASSERT_TRUE(simprobe::isOpen());
    for (const GuardCase& c : guardCases()) {
        SCOPED_TRACE(c.name);
        simprobe::clearEvents();
        EXPECT_EQ(c.call(link), -14);
        EXPECT_TRUE(simprobe::events().empty());
    }
}

TEST_F(JLinkTest, EmptyBuffersAreRefusedBeforeTheLibrary)
{
    useChip(CHIP_TARVEX);
    cjLinkOperate link;
    unsigned int sn = 0;
    ASSERT_EQ(link.connect(4000, sn, false), 0);
    simprobe::clearEvents();
    unsigned char buf[4] = {};
    unsigned int word = 0;
    // A zero count or a null buffer gives -2 before anything reaches the library, for reads and
    // writes alike.
    EXPECT_EQ(link.readMemory(0x30000000, 0, buf), -2);
    EXPECT_EQ(link.readMemory(0x30000000, 4, nullptr), -2);
    EXPECT_EQ(link.readMemoryU32(0x30000000, 0, &word), -2);
    EXPECT_EQ(link.readMemoryU32(0x30000000, 1, nullptr), -2);
    EXPECT_EQ(link.writeMemory(0x30000000, 0, buf), -2);
    EXPECT_EQ(link.writeMemory(0x30000000, 4, nullptr), -2);
    EXPECT_TRUE(simprobe::events().empty());

    // The library reports a written byte count; that is success.
    const unsigned char data[4] = {1, 2, 3, 4};
    // The word is read little-endian: the bytes 01 02 03 04 read as one word give 0x04030201.
    EXPECT_EQ(link.writeMemory(0x30001000, 4, data), 0);
    EXPECT_EQ(hexText(chipBytes(0x30001000, 4)), "01 02 03 04");
    EXPECT_EQ(link.readMemoryU32(0x30001000, 1, &word), 0);
    EXPECT_EQ(word, 0x04030201u);
}

TEST_F(JLinkTest, ResumeAtAnAddressNeedsAHaltedCore)
{
    useChip(CHIP_TARVEX);
    cjLinkOperate link;
    unsigned int sn = 0;
    ASSERT_EQ(link.connect(4000, sn, false), 0);
    ASSERT_FALSE(simprobe::isHalted());
    // A running core refuses a resume at an address with -15, with or without a stack value.
    EXPECT_EQ(link.resume(0x30010101), -15);
    EXPECT_EQ(link.resume(0x30010101, 0x30020000), -15);

    ASSERT_EQ(link.halt(), 0);
    // On a halted core, the two-argument resume sets PC and MSP, logs the PC and leaves the core
    // running.
    EXPECT_EQ(link.resume(0x30010101, 0x30020000), 0);
    EXPECT_EQ(simprobe::reg(simprobe::kRegPc), 0x30010101u);
    EXPECT_EQ(simprobe::reg(simprobe::kRegMsp), 0x30020000u);
    EXPECT_TRUE(log.has("set pc:0x30010101", google::GLOG_INFO));
    EXPECT_FALSE(simprobe::isHalted());

    ASSERT_EQ(link.halt(), 0);
    // The one-argument form sets SP to the address minus 4: 0x30010101 - 4 = 0x300100FD.
    EXPECT_EQ(link.resume(0x30010101), 0);
    EXPECT_EQ(simprobe::reg(simprobe::kRegSp), 0x30010101u - 4);
}

// --- probe list and selection ---

TEST_F(JLinkTest, ProbeListHoldsAtMostItsCapacity)
{
    struct Case {
        int probes;
        unsigned int max;
        size_t listed;
    };
    // The listed count is min(probes, max, 50), with a max of 0 treated as 50. 12 probes at max 10
    // list 10; 100 probes at max 100 or max 0 list 50; 100 probes at max 49 list 49. The log
    // always counts every probe found.
    const Case cases[] = {{3, 10, 3}, {12, 10, 10}, {100, 100, 50}, {100, 0, 50}, {100, 49, 49}, {0, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.probes) + " probes, max " + std::to_string(c.max));
        simprobe::Scenario s = recording();
        s.probes.clear();
        for (int i = 0; i < c.probes; ++i)
            s.probes.push_back({static_cast<uint32_t>(1000 + i), "probe " + std::to_string(i)});
        simprobe::configure(s);
        cjLinkOperate link;
        // The list is pre-sized to 3 to show that it is replaced, not appended to: its final size
        // is exactly the listed count, even 0.
        std::vector<JLINKARM_EMU_CONNECT_INFO> list(3);
        EXPECT_EQ(link.getEmulators(list, c.max), 0);
        ASSERT_EQ(list.size(), c.listed);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].SerialNumber, 1000 + i);
            EXPECT_EQ(probeProductName(list[i]), "probe " + std::to_string(i));
        }
        EXPECT_TRUE(log.has("get sn cnt:" + std::to_string(c.probes), google::GLOG_INFO));
    }
}

TEST_F(JLinkTest, ProductNameIsReadWithin32Bytes)
{
    JLINKARM_EMU_CONNECT_INFO info{};
    // The name is read within 32 bytes even when no terminator follows, so the X in the next field
    // never joins it.
    std::memset(info.acProduct, 'P', sizeof info.acProduct);
    info.reserved1[0] = 'X';  // no terminator inside the name
    EXPECT_EQ(probeProductName(info), std::string(32, 'P'));
}

TEST_F(JLinkTest, ConnectAttemptsAndSerialNumberWriteBackDifferByClass)
{
    struct Case {
        chipType type;
        unsigned int failures;  // connects that fail before one succeeds
        int result;
        size_t attempts;
        bool writesBack;
    };
    // The generic and Tarvex objects try once, and the other classes retry. Kovu succeeds on its
    // fourth attempt, TarvexII succeeds on attempt 200 after 199 failures, and Zenta gives up
    // after 200 attempts with 1000 failures queued.
    const Case cases[] = {
        {CHIP_NONE, 1, simprobe::kConnectFailCode, 1, true},
        {CHIP_TARVEX, 1, simprobe::kConnectFailCode, 1, false},
        {CHIP_KOVU, 3, 0, 4, false},
        {CHIP_ZENTA, 1000, simprobe::kConnectFailCode, 200, false},
        {CHIP_TARVEX2, 199, 0, 200, false},
        {CHIP_TARVEX2BT, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Every case uses the Tarvex chip without stubs; only the agency's class changes.
        useChip(CHIP_TARVEX, false);
        simprobe::setConnectFailures(c.failures);
        log.lines.clear();
        cjLinkAgency& a = agencyFor(c.type);
        unsigned int sn = 0;
        EXPECT_EQ(a.connect(1234, sn, false), c.result);
        EXPECT_EQ(eventsOf(Event::Connect).size(), c.attempts);
        unsigned int failLines = 0;
        for (const LogCapture::Line& l : log.lines)
            failLines += l.text == "jlink connect fail, ret:" + std::to_string(simprobe::kConnectFailCode);
        if (c.type != CHIP_NONE) {
            EXPECT_EQ(failLines, c.result == 0 ? c.attempts - 1 : c.attempts);
        }
        if (c.attempts > 1 || c.type == CHIP_KOVU) {
            EXPECT_TRUE(log.has("jlink connect ret:" + std::to_string(c.result), google::GLOG_INFO));
            if (c.result == 0) {
                EXPECT_TRUE(log.has("jlink connect cnt:" + std::to_string(c.attempts), google::GLOG_INFO));
            }
        }
        // The generic object fills in the probe it opened; the chip classes never do.
        EXPECT_EQ(sn, c.writesBack && c.result == 0 ? 600100001u : 0u);
        const std::vector<Event> commands = eventsOf(Event::ExecCommand);
        // Every class sends the same two setup commands first, picks interface 1, and sets the
        // speed passed to connect, here 1234.
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[0].text, "device = Cortex-M4");
        EXPECT_EQ(commands[1].text, "ProjectFile = Tarvex.jlink");
        EXPECT_EQ(eventsOf(Event::Interface).at(0).value, 1u);
        EXPECT_EQ(simprobe::speed(), 1234);
    }
}

TEST_F(JLinkTest, GenericConnectWritesBackTheOpenedSerialNumber)
{
    useChip(CHIP_TARVEX, false);
    cjLinkAgency& a = agencyFor(CHIP_NONE);
    unsigned int sn = 0;
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    // The written-back serial is that of the probe the default scenario opens, and the same number
    // appears in the log.
    EXPECT_EQ(sn, 600100001u);
    EXPECT_TRUE(log.has("jlink default connect sn:600100001", google::GLOG_INFO));
}

TEST_F(JLinkTest, UnknownSerialNumberIsRefusedWithTheClassMessage)
{
    struct Case {
        chipType type;
        const char* text;
    };
    // Each class words its not-found error differently, all of them add the common line, and the
    // open is never attempted.
    const Case cases[] = {
        {CHIP_NONE, "select jlink fail, Specific serial number not found on USB,SN:77"},
        {CHIP_TARVEX, "selected specific serial number not found on USB,SN:77"},
        {CHIP_KOVU, "find serial number specific serial number not found on USB,SN:77"},
        {CHIP_ZENTA, "selected specific serial number not found on USB,SN:77"},
        {CHIP_TARVEX2BT, "find serial number specific serial number not found on USB,SN:77"},
    };
    simprobe::Scenario s = recording();
    s.probes.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        simprobe::configure(s);  // no probe on USB
        cjLinkAgency& a = agencyFor(c.type);
        unsigned int sn = 77;
        // With no probes and a requested serial, connect gives -13, the same code as for a probe
        // that fails to open.
        EXPECT_EQ(a.connect(4000, sn, false), -13);
        EXPECT_TRUE(log.hasError(c.text));
        EXPECT_TRUE(log.hasError("jlink not found on USB"));
        EXPECT_TRUE(eventsOf(Event::Open).empty());
    }
}

TEST_F(JLinkTest, ProbeThatDoesNotOpenGivesMinus13WithTheClassMessage)
{
    struct Case {
        chipType type;
        const char* text;  // null: no message
    };
    // With serial 0, the open itself picks the probe and fails. The generic and Tarvex objects log
    // one error and Kovu logs already open, while Zenta and TarvexII log no error at all. No
    // connect follows in any case.
    const Case cases[] = {
        {CHIP_NONE, "jlink open failed"},
        {CHIP_TARVEX, "jlink open failed"},
        {CHIP_KOVU, "already open"},
        {CHIP_ZENTA, nullptr},
        {CHIP_TARVEX2, nullptr},
    };
    simprobe::Scenario s = recording();
    s.probes.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        simprobe::configure(s);  // serial number 0 leaves the choice to the open, which finds none
        log.lines.clear();
        cjLinkAgency& a = agencyFor(c.type);
        unsigned int sn = 0;
        EXPECT_EQ(a.connect(4000, sn, false), -13);
        EXPECT_EQ(eventsOf(Event::Open).size(), 1u);
        EXPECT_TRUE(eventsOf(Event::Connect).empty());
        unsigned int errors = 0;
        for (const LogCapture::Line& l : log.lines)
            errors += l.severity == google::GLOG_ERROR;
        EXPECT_EQ(errors, c.text ? 1u : 0u);
        if (c.text) {
            EXPECT_TRUE(log.hasError(c.text));
        }
    }
}

TEST_F(JLinkTest, SelectedProbeIsTheOneOpened)
{
    simprobe::Scenario s = recording();
    // The serial passed to connect chooses the second of two probes, and both the search and the
    // open log it.
    s.probes = {{111, "first"}, {222, "second"}};
    simprobe::configure(s);
    cjLinkAgency& a = agencyFor(CHIP_TARVEX);
    unsigned int sn = 222;
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    EXPECT_EQ(simprobe::selectedSerial(), 222u);
    EXPECT_TRUE(log.has("find serial number:222", google::GLOG_INFO));
    EXPECT_TRUE(log.has("Serial No:222", google::GLOG_INFO));
}

TEST_F(JLinkTest, ChipClassesInstallTheErrorHandlerExceptTarvex)
{
    for (chipType type : {CHIP_TARVEX, CHIP_KOVU, CHIP_ZENTA, CHIP_TARVEX2, CHIP_TARVEX2BT}) {
        SCOPED_TRACE(type);
        useChip(type, false);
        cjLinkAgency& a = agencyFor(type);
        unsigned int sn = 0;
        ASSERT_EQ(a.connect(4000, sn, false), 0);
        EXPECT_EQ(simprobe::errorHandler() != nullptr, type != CHIP_TARVEX);
    }
    log.lines.clear();
    // The handler turns each message into one error line, and a null message gives an empty one.
    cjLinkFamily::jlinkErrorOutHandler("Target voltage too low");
    cjLinkFamily::jlinkErrorOutHandler(nullptr);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.hasError("Target voltage too low"));
    EXPECT_TRUE(log.hasError(""));
}

TEST_F(JLinkTest, DisconnectTwiceFailsTheSecondTime)
{
    useChip(CHIP_TARVEX, false);
    cjLinkAgency& a = agencyFor(CHIP_TARVEX);
    unsigned int sn = 0;
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    EXPECT_EQ(a.disconnect(), 0);
    // The second disconnect, after the first has closed the probe, returns -1.
    EXPECT_EQ(a.disconnect(), -1);
}

TEST_F(JLinkTest, TargetPresenceIsAOneByteReadOnEveryChipClass)
{
    for (chipType type : {CHIP_TARVEX, CHIP_KOVU, CHIP_ZENTA, CHIP_TARVEX2, CHIP_TARVEX2BT}) {
        SCOPED_TRACE(type);
        useChip(type, false);
        cjLinkAgency& a = agencyFor(type);
        EXPECT_FALSE(a.isConnected());
        unsigned int sn = 0;
        ASSERT_EQ(a.connect(4000, sn, false), 0);
        simprobe::clearEvents();
        EXPECT_TRUE(a.isConnected());
        const std::vector<Event> reads = eventsOf(Event::Read);
        // After connect, isConnected costs a single one-byte read at 0x01007000; the event value
        // is the byte count.
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].address, 0x01007000u);
        EXPECT_EQ(reads[0].value, 1u);
    }
    useChip(CHIP_TARVEX, false);
    cjLinkAgency& generic = agencyFor(CHIP_NONE);
    unsigned int sn = 0;
    ASSERT_EQ(generic.connect(4000, sn, false), 0);
    // The generic object reports not connected even while the probe is connected.
    EXPECT_FALSE(generic.isConnected());
}

TEST_F(JLinkTest, ResetPinIsHeldLowForTheClassTime)
{
    struct Case {
        chipType type;
        unsigned long ms;
    };
    // Virtual time for one pulse is 880 ms for the generic and Tarvex objects and 240 ms for Kovu
    // and TarvexIIbt, with one low edge and one high edge each.
    for (const Case& c : {Case{CHIP_NONE, 880}, Case{CHIP_TARVEX, 880}, Case{CHIP_KOVU, 240}, Case{CHIP_TARVEX2BT, 240}}) {
        SCOPED_TRACE(c.type);
        useChip(CHIP_TARVEX, false);
        cjLinkAgency& a = agencyFor(c.type);
        virtualMs = 0;
        unsigned int sn = 600100001;
        EXPECT_EQ(a.resetPinWakeUpChip(sn, true), 0);
        EXPECT_EQ(virtualMs, c.ms);
        ASSERT_EQ(eventsOf(Event::PinLow).size(), 1u);
        ASSERT_EQ(eventsOf(Event::PinHigh).size(), 1u);
    }
    // No probe on USB: nothing is pulsed.
    simprobe::Scenario none = recording();
    none.probes.clear();
    simprobe::configure(none);
    cjLinkAgency& a = agencyFor(CHIP_KOVU);
    unsigned int sn = 5;
    // Without a probe of that serial on USB nothing is pulsed; the call returns -1 and logs the
    // serial.
    EXPECT_EQ(a.resetPinWakeUpChip(sn, false), -1);
    EXPECT_TRUE(log.hasError("no jlink found on USB,SN:5"));
    EXPECT_TRUE(eventsOf(Event::PinLow).empty());
}

// --- chip identification ---

TEST_F(JLinkTest, IdentificationWordsSelectTheProductType)
{
    struct Case {
        uint32_t word204;
        uint32_t word45004;
        chipType type;
        int result;
        unsigned int secondReads;
    };
    // The word at 0x204 is read first. These three values settle Zenta without reading 0x45004, so
    // 0x354083 wins over 0xCA0F33C7, which alone would mean TarvexII. Otherwise 0x45004 is read
    // once and picks the type; any other value leaves CHIP_NONE and -1.
    const Case cases[] = {
        {0x39765147, 0xB88, CHIP_ZENTA, 0, 0},
        {0x39765148, 0xB88, CHIP_ZENTA, 0, 0},
        {0x354083, 0xCA0F33C7, CHIP_ZENTA, 0, 0},
        {0, 0xB88, CHIP_TARVEX, 0, 1},
        {0, 0x691E2A4B, CHIP_KOVU, 0, 1},
        {0, 0xF83A64D9, CHIP_KOVU, 0, 1},
        {0, 0xCA0F33C7, CHIP_TARVEX2, 0, 1},
        {0x12345678, 0x12345679, CHIP_NONE, -1, 1},
        {0, 0, CHIP_NONE, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.word204) + "/" + std::to_string(c.word45004));
        useChip(CHIP_TARVEX, false);
        simprobe::setWord(0x204, c.word204);
        simprobe::setWord(0x45004, c.word45004);
        log.lines.clear();
        cjLinkAgency& a = agencyFor(CHIP_NONE);
        unsigned int sn = 0;
        ASSERT_EQ(a.connect(4000, sn, false), 0);
        simprobe::clearEvents();
        chipType type = CHIP_TARVEX;
        EXPECT_EQ(a.readChipVersion(type), c.result);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(readsAt(0x45004), c.secondReads);
        // Both words are logged in decimal: the first always, the second only when it names no
        // family.
        EXPECT_TRUE(log.has("chip_version: " + std::to_string(c.word204), google::GLOG_INFO));
        if (c.result != 0) {
            EXPECT_TRUE(log.hasError("Invalid chip version:" + std::to_string(c.word45004)));
        }
        // Each identification resets once and leaves the core halted.
        EXPECT_EQ(eventsOf(Event::Reset).size(), 1u);
        EXPECT_TRUE(simprobe::isHalted());
    }
}

TEST_F(JLinkTest, EverySimulatedChipIsIdentified)
{
    struct Case {
        int chip;
        chipType type;
    };
    // The Bluetooth variant answers like TarvexII.
    const Case cases[] = {{0, CHIP_TARVEX}, {1, CHIP_KOVU}, {2, CHIP_ZENTA}, {4, CHIP_TARVEX2}, {5, CHIP_TARVEX2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        useChip(c.chip, false);
        // The agency's own product type, TarvexIIbt, does not steer the answer; only the simulated
        // chip's words do.
        cjLinkAgency& a = agencyFor(CHIP_TARVEX2BT);
        unsigned int sn = 0;
        ASSERT_EQ(a.connect(4000, sn, false), 0);
        chipType type = CHIP_NONE;
        EXPECT_EQ(a.readChipVersion(type), 0);
        EXPECT_EQ(type, c.type);
    }
}

// A family row the identification cannot reach, or a word two families claim,
// would silently report the wrong chip.
TEST(FamilyTable, EveryIdentificationWordNamesOneFamilyAtAWordTheIdentificationReads)
{
    // Each profile's identity must sit at an address in the identification order, and its check
    // value must be one of its identifying words. No (address, word) pair may belong to two
    // profiles, and lookup by product type must return that same profile object.
    const auto& order = jlinkConfig::IDENTIFICATION_ORDER;
    std::set<std::pair<uint32_t, uint32_t>> claimed;
    for (const jlinkFamilyProfile& family : jlinkFamilyProfiles()) {
        SCOPED_TRACE(family.productType);
        const auto& id = family.identity;
        EXPECT_NE(std::find(std::begin(order), std::end(order), id.address), std::end(order));
        if (!id.identifiedBy.empty()) {
            EXPECT_NE(std::find(id.identifiedBy.begin(), id.identifiedBy.end(), id.checkValue), id.identifiedBy.end())
                << "the DFU start would refuse a chip the identification reports";
        }
        for (uint32_t word : id.identifiedBy)
            EXPECT_TRUE(claimed.insert({id.address, word}).second) << std::hex << word;
        EXPECT_EQ(jlinkFamilyProfileOf(family.productType), &family);
    }
}

TEST_F(JLinkTest, IdentificationWaitsForTheCoreToHalt)
{
    useChip(CHIP_TARVEX, false);
    cjLinkAgency& a = agencyFor(CHIP_NONE);
    unsigned int sn = 0;
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    chipType type = CHIP_NONE;

    // Every halt request refused, but the core reports itself halted after the first.
    simprobe::setHaltResult(1, true);
    virtualMs = 0;
    EXPECT_EQ(a.readChipVersion(type), 0);
    EXPECT_EQ(type, CHIP_TARVEX);
    // The first halt is refused and the core then reports halted, so one 10 ms wait is spent in
    // all.
    EXPECT_EQ(virtualMs, 10u);

    // It never halts.
    simprobe::setHaltResult(1, false);
    simprobe::clearEvents();
    virtualMs = 0;
    // A core that never halts gets 100 halt requests 10 ms apart, 1000 ms in total, then result 1,
    // CHIP_NONE and no memory reads.
    EXPECT_EQ(a.readChipVersion(type), 1);
    EXPECT_EQ(type, CHIP_NONE);
    EXPECT_EQ(eventsOf(Event::Halt).size(), 100u);
    EXPECT_EQ(virtualMs, 1000u);
    EXPECT_TRUE(log.hasError("halt device fail 1"));
    EXPECT_TRUE(eventsOf(Event::Read).empty());

    // The library refuses the reset.
    simprobe::setResetResult(-5);
    EXPECT_EQ(a.readChipVersion(type), -1);
    // A refused reset gives -1 whatever the library returned, here -5, and the log carries -1.
    EXPECT_TRUE(log.hasError("reset device fail -1"));

    // Probe closed.
    ASSERT_EQ(a.disconnect(), 0);
    type = CHIP_TARVEX;
    // On a closed probe the reset fails with -13, and the type is set to CHIP_NONE even though it
    // held Tarvex.
    EXPECT_EQ(a.readChipVersion(type), -13);
    EXPECT_EQ(type, CHIP_NONE);
    EXPECT_TRUE(log.hasError("reset device fail -13"));
}

// --- the agency ---

TEST_F(JLinkTest, AgencyHoldsTheObjectOfTheCurrentProductType)
{
    // The agency picks its object from the product type when it is built, and the log shows the
    // type as its number.
    chipInfo::m_productType = CHIP_TARVEX;
    {
        cjLinkAgency a("BLE");
        EXPECT_NE(dynamic_cast<cjLinkTarvex*>(a.chipObject()), nullptr);
        EXPECT_TRUE(log.has("update Agency,product type: 0", google::GLOG_INFO));
        EXPECT_TRUE(log.has("update Agency:0", google::GLOG_INFO));

        struct Case {
            chipType type;
            bool (*is)(cjLinkOperateBase*);
        };
        const Case cases[] = {
            {CHIP_KOVU, [](cjLinkOperateBase* o) { return dynamic_cast<cjLinkKovu*>(o) != nullptr; }},
            {CHIP_ZENTA, [](cjLinkOperateBase* o) { return dynamic_cast<cjLinkZenta*>(o) != nullptr; }},
            {CHIP_TARVEX2, [](cjLinkOperateBase* o) { return dynamic_cast<cjLinkTarvexII*>(o) != nullptr; }},
            {CHIP_TARVEX2BT, [](cjLinkOperateBase* o) { return dynamic_cast<cjLinkTarvexIIbt*>(o) != nullptr; }},
            {CHIP_NO_FAMILY, [](cjLinkOperateBase* o) { return dynamic_cast<cjLinkFamily*>(o) == nullptr; }},
            {CHIP_NONE, [](cjLinkOperateBase* o) { return dynamic_cast<cjLinkFamily*>(o) == nullptr; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            chipInfo::m_productType = c.type;
            // updateAgency swaps the object for each type. The two types without a family get an
            // object that is not a cjLinkFamily, and every type refuses the eFuse download and the
            // eFuse write with -1.
            a.updateAgency(c.type);
            EXPECT_TRUE(c.is(a.chipObject()));
            unsigned char buf[4] = {};
            EXPECT_EQ(a.jlinkDownloadEfuse(QStringLiteral("x.bin"), EfuseType::smt, EfuseArea::main), -1);
            EXPECT_EQ(a.writeEfuse(0, 4, buf), -1);
        }
        EXPECT_TRUE(log.has("base operate Agency", google::GLOG_INFO));
    }
}

TEST_F(JLinkTest, ChangingTheProductTypeClosesTheProbe)
{
    useChip(CHIP_TARVEX2, false);
    cjLinkAgency& a = agencyFor(CHIP_TARVEX2);
    unsigned int sn = 0;
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    ASSERT_TRUE(simprobe::isOpen());
    chipInfo::m_productType = CHIP_TARVEX2BT;
    a.updateAgency(CHIP_TARVEX2BT);
    // Leaving a chip-class object closes the probe.
    EXPECT_FALSE(simprobe::isOpen());
    EXPECT_NE(dynamic_cast<cjLinkTarvexIIbt*>(a.chipObject()), nullptr);

    // The generic object leaves the probe open when it goes.
    chipInfo::m_productType = CHIP_NONE;
    a.updateAgency(CHIP_NONE);
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    chipInfo::m_productType = CHIP_TARVEX;
    a.updateAgency(CHIP_TARVEX);
    EXPECT_TRUE(simprobe::isOpen());
}

TEST_F(JLinkTest, AgencyOfAnotherProductLineFailsEveryForwarder)
{
    chipInfo::m_productType = CHIP_TARVEX;
    // The product line string is matched with case: ble leaves no object and logs Agency null.
    // Every forwarder then returns -1, each with its own error line, and no library call is made.
    cjLinkAgency a("ble");
    EXPECT_EQ(a.chipObject(), nullptr);
    EXPECT_TRUE(log.hasError("Agency null"));
    unsigned int sn = 9;
    std::vector<JLINKARM_EMU_CONNECT_INFO> list;
    EXPECT_EQ(a.connect(4000, sn, false), -1);
    EXPECT_TRUE(log.hasError("JLINK NULL, connect failed "));
    EXPECT_EQ(a.getEmulators(list, 10), -1);
    EXPECT_TRUE(log.hasError("JLINK NULL, getEmulators failed "));
    EXPECT_EQ(a.resetPinWakeUpChip(sn, true), -1);
    EXPECT_TRUE(log.hasError("JLINK NULL, reset failed,sn:9"));
    unsigned char frame[8] = {};
    unsigned int n = 8;
    chipType type = CHIP_TARVEX;
    EXPECT_EQ(a.sendReq(frame, 8), -1);
    EXPECT_EQ(a.receiveRsp(frame, &n), -1);
    EXPECT_EQ(a.receiveRsp4ExFlash(frame, &n), -1);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_EQ(a.disconnect(), -1);
    EXPECT_EQ(a.readChipVersion(type), -1);
    EXPECT_FALSE(a.isConnected());
    EXPECT_TRUE(log.hasError("JLINK NULL, gotoDFU failed "));
    EXPECT_TRUE(simprobe::events().empty());
}

}  // namespace
