// RTS reset, ROM handshake and recovery, scenario by scenario in virtual time.
#include "serialfixture.h"

namespace {

// HANDSHAKE, ACCEPTED and RECOVERY are compared byte for byte against the writes the port records.
// HANDSHAKE is 14 bytes long, which is the size the scripted port below uses to tell a handshake
// attempt from any other write.
const Bytes HANDSHAKE = hexBytes("5A 56 00 00 06 00 56 54 37 31 34 78 C4 01");
const Bytes ACCEPTED = hexBytes("5A 56 00 00 06 00 01 56 54 37 31 34 78 C5 01");
const Bytes RECOVERY = hexBytes("5A 56 2E 00 00 00 2E 00");

TEST_F(SerialTest, HandshakeAndRecoveryBytesOnTheWire)
{
    // addChip also selects the product type, so connectWithReset takes that chip's path.
    sim::Chip& chip = addChip(CHIP_TARVEX);
    // The chip's own answer is the accepted reply, byte for byte.
    EXPECT_EQ(chip.handle(HANDSHAKE), ACCEPTED);
    // When the first attempt is answered, the sequence is one handshake followed by recovery, so
    // exactly two writes reach the port.
    EXPECT_EQ(connectWithReset(), 0);
    const auto& writes = line->port("ttySIM0").writes;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], HANDSHAKE);
    EXPECT_EQ(writes[1], RECOVERY);
    // This chip stays at the requested rate after connecting; there is no baud switch.
    EXPECT_TRUE(usart->isOpen());
    EXPECT_EQ(usart->baudRate(), BAUD);
}

// One row of HandshakeScenarios. Either the faults go on a freshly added chip, or the script
// answers the port instead; a non-null script takes precedence.
struct Scenario {
    const char* name;
    std::vector<sim::Fault> faults;  // on the simulated chip, or
    Script script;                   // a scripted port
    // The expected return of connectWithReset: 0 on success, -1 on failure.
    int result;
    // Counted as writes equal to HANDSHAKE. Both the short reply and silence exhaust the same
    // budget of 100 attempts.
    unsigned int handshakes;  // attempts sent
    const char* error;        // ERROR line naming the port, or nullptr
};

// A script answer of a single chunk that arrives `ms` after the write.
std::vector<Chunk> at(unsigned long ms, const Bytes& b)
{
    return {{ms, b}};
}

// `a` is taken by value, so the caller's bytes are left untouched; the result is `a` followed by
// `b`.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SerialTest, HandshakeScenarios)
{
    using K = sim::FaultKind;
    // ACCEPTED is cut after 8 bytes. The split script sends the second piece 40 ms after the
    // first, so the first attempt sees only part of a reply. The second attempt is answered whole,
    // which gives 2 handshakes and result 0.
    const Bytes split1(ACCEPTED.begin(), ACCEPTED.begin() + 8);
    const Bytes split2(ACCEPTED.begin() + 8, ACCEPTED.end());
    const std::vector<Scenario> scenarios = {
        {"third attempt answered", {{0, 1, K::NoReply, 0}, {0, 2, K::NoReply, 0}}, nullptr, 0, 3, nullptr},
        {"noise before the reply", {{0, 1, K::Noise, 5}}, nullptr, 0, 1, nullptr},
        {"reply in pieces within the window", {{0, 1, K::SplitReply, 3}}, nullptr, 0, 1, nullptr},
        {"status 0", {{0, 0, K::WrongStatus, 0}}, nullptr, -1, 1, "rsp fail:"},
        {"echo in lower case", {{0, 0, K::WrongEcho, 0}}, nullptr, -1, 1, "rsp check fail:"},
        {"bad sum", {{0, 0, K::BadSum, 0}}, nullptr, -1, 1, "check fail:"},
        {"short reply of 14 bytes", {{0, 0, K::ShortReply, 14}}, nullptr, -1, 100, "invalid port:"},
        {"silence for 100 attempts", {{0, 0, K::NoReply, 0}}, nullptr, -1, 100, "invalid port:"},
        {"15 bytes without the magic", {}, [](const Bytes&, int) { return at(3, Bytes(15, 0x33)); }, -1, 1,
         "invalid port data invalid:"},
        {"reply cut short after the magic", {},
         [](const Bytes&, int) { return at(3, cat(Bytes(10, 0x00), Bytes(ACCEPTED.begin(), ACCEPTED.begin() + 7))); },
         -1, 1, "check fail:"},
        {"reply split across the window", {},
         [split1, split2](const Bytes&, int n) {
             // `n` counts every write on the port from 0. Attempt 0 gets the split reply, attempt
             // 1 the whole one, and later writes get nothing.
             if (n == 0)
                 return std::vector<Chunk>{{3, split1}, {3 + 40, split2}};
             return n == 1 ? at(3, ACCEPTED) : std::vector<Chunk>();
         },
         0, 2, nullptr},
    };
    // Each row starts over: disconnect, then drop the ports, chips and log lines, so records from
    // one row cannot satisfy the next. The virtual clock is not reset.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        usart->disconnect();
        line->ports().clear();
        chips.clear();
        log.lines.clear();
        if (s.script) {
            // `s` is captured by value because the port keeps the lambda. Only 14-byte writes
            // reach the row's script; every other write gets replyFrame(0x2E, {1}) 1 ms later.
            line->port("ttySIM0").script = [s](const Bytes& w, int n) {
                // Recovery and later frames go unanswered in a script: the handshake is under test.
                return n >= 0 && w.size() == 14 ? s.script(w, n) : std::vector<Chunk>{{1, replyFrame(0x2E, {1})}};
            };
            // No chip is added on this branch, so the product type that addChip would set is set
            // here.
            chipInfo::m_productType = CHIP_TARVEX;
        } else {
            sim::Chip& chip = addChip(CHIP_TARVEX);
            for (const sim::Fault& f : s.faults)
                chip.addFault(f);
        }
        EXPECT_EQ(connectWithReset(), s.result);
        unsigned int handshakes = 0;
        // A write counts as an attempt only if it equals HANDSHAKE exactly.
        for (const Bytes& w : line->port("ttySIM0").writes)
            handshakes += w == HANDSHAKE;
        EXPECT_EQ(handshakes, s.handshakes);
        if (s.error) {
            EXPECT_TRUE(log.hasError(std::string(s.error) + "ttySIM0")) << log.all();
        }
        // Whatever the handshake found, the port stays open with the settings stored.
        EXPECT_TRUE(usart->isOpen());
        EXPECT_EQ(usart->portName(), "ttySIM0");
        // Recovery is judged by the last write: it is RECOVERY exactly when the connect returned
        // 0.
        const bool recovered = !line->port("ttySIM0").writes.empty() && line->port("ttySIM0").writes.back() == RECOVERY;
        EXPECT_EQ(recovered, s.result == 0);
    }
}

TEST_F(SerialTest, RecoveryFollowsTheEchoAfterThreeHundredMilliseconds)
{
    sim::Chip& chip = addChip(CHIP_TARVEX);
    chip.addFault({0, 1, sim::FaultKind::NoReply, 0});
    chip.addFault({0, 2, sim::FaultKind::NoReply, 0});
    EXPECT_EQ(connectWithReset(), 0);
    // RTS held 100 ms, 100 ms before the first attempt, then two silent attempts of 20 ms.
    EXPECT_EQ((std::vector<unsigned int>{100, 100, 300}), clock.sleeps);
    EXPECT_EQ(count(chip, sim::kRecovery), 1u);
    // This is a lower bound, because reply delays and reads also move the clock: 100 + 100 + 20 +
    // 20 + 300 = 540.
    EXPECT_GE(clock.now, 100u + 100 + 20 + 20 + 300);
}

TEST_F(SerialTest, RtsRefusedIsLoggedAndTheConnectGoesOn)
{
    addChip(CHIP_TARVEX);
    // With RTS refused, setRequestToSend returns false and the chip never receives pinReset. The
    // connect still ends in 0, and both directions are logged as errors.
    line->port("ttySIM0").rtsWorks = false;
    EXPECT_EQ(connectWithReset(), 0);
    EXPECT_TRUE(log.hasError("RTS to low is error."));
    EXPECT_TRUE(log.hasError("RTS to high is error."));
}

TEST_F(SerialTest, RefusedOpenLeavesEverythingAsItWas)
{
    addChip(CHIP_TARVEX);
    // The port is first opened at 9600 so the test can show that a failed open keeps these stored
    // settings.
    ASSERT_EQ(usart->connect("ttySIM0", 9600, 0, 8, 1, 0), 0);
    // The line has no port named ttyGONE, so SimLine::open returns false.
    EXPECT_EQ(connectWithReset("ttyGONE"), -1);
    EXPECT_TRUE(log.hasError("open fail:ttyGONE"));
    EXPECT_FALSE(usart->isOpen());
    EXPECT_EQ(usart->portName(), "ttySIM0");
    EXPECT_EQ(usart->baudRate(), 9600);
}

TEST_F(SerialTest, RecoveryRefusedFailsTheConnectWithThePortOpen)
{
    sim::Chip& chip = addChip(CHIP_KOVU);
    // The recovery frame is answered with the wrong status.
    chip.addFault({sim::kRecovery, 0, sim::FaultKind::WrongStatus, 0});
    EXPECT_EQ(connectWithReset(), -1);
    EXPECT_TRUE(log.hasError("recovery failed!"));
    EXPECT_TRUE(usart->isOpen());
    // A failed recovery returns -1 before the Kovu DFU step is logged.
    EXPECT_FALSE(log.contains("enter kovu dfu")) << "no DFU step after a failed recovery";
}

TEST_F(SerialTest, KovuNeedsNoStubAndConnectWithRecoverSkipsTheHandshake)
{
    sim::Chip& chip = addChip(CHIP_KOVU);
    EXPECT_EQ(connectWithReset(), 0);
    EXPECT_TRUE(log.contains("enter kovu dfu "));
    EXPECT_TRUE(log.contains("GoToDFU success!"));
    EXPECT_EQ(count(chip, sim::kRamWrite), 0u);

    // Requests are cleared so the counts below cover only connectWithRecover.
    chip.clearRequests();
    EXPECT_EQ(usart->connectWithRecover("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    EXPECT_EQ(count(chip, sim::kIspHandshake), 0u);
    EXPECT_EQ(count(chip, sim::kRecovery), 1u);
}

}
