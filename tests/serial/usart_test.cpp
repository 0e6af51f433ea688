// The serial transport: frame limits, whole-frame receive, RAM pieces, opening ports.
#include "serialfixture.h"

#include "link/command.h"

namespace {

// The table walks each product type across its limit: for CHIP_TARVEX a 1039-byte frame goes out
// and 1040 is refused with -2. CHIP_TARVEX2 refuses 1040 the same way. CHIP_TARVEX2BT accepts
// 4119, refuses 4120, and logs its own "bt out of range" text.
TEST_F(SerialTest, SendReqLimitsFollowTheProductType)
{
    struct Case {
        uint32_t productType;
        unsigned int length;
        int result;
        const char* error;
    } cases[] = {
        {CHIP_TARVEX, 1039, 0, nullptr},
        {CHIP_TARVEX, 1040, -2, "out of range"},
        {CHIP_TARVEX2, 1040, -2, "out of range"},
        {CHIP_TARVEX2BT, 4119, 0, nullptr},
        {CHIP_TARVEX2BT, 4120, -2, "bt out of range"},
    };
    // An empty script makes the port answer nothing, since only the write side is checked here.
    line->port("ttySIM0").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // sendReq takes the product type from the static chipInfo field, so each case changes it
        // while the same port stays open.
        chipInfo::m_productType = c.productType;
        Bytes frame(c.length, 0x5A);
        const size_t before = line->port("ttySIM0").writes.size();
        EXPECT_EQ(usart->sendReq(frame.data(), c.length), c.result);
        // Counting writes before and after shows that a refused frame never reaches the port,
        // rather than being written and then reported as failing.
        EXPECT_EQ(line->port("ttySIM0").writes.size(), before + (c.result == 0 ? 1 : 0));
        if (c.error) {
            EXPECT_TRUE(log.hasError(c.error));
        }
        if (c.result == 0) {
            EXPECT_EQ(line->port("ttySIM0").writes.back(), frame);
        }
    }
}

// With shortWrite set on the line, reset must return -1, log "reset chip failed!" and leave the
// chip's reset count at 0. The link itself has to report the partial write, because no reply would
// reveal it.
TEST_F(SerialTest, AFrameThatDidNotLeaveWholeIsNotSent)
{
    sim::Chip& chip = addChip(CHIP_TARVEX);
    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    line->shortWrite = true;
    Command cmd;
    cmd.setConnection(usart.get());
    EXPECT_EQ(cmd.reset(), -1) << "the reset frame has no reply to reveal a lost send";
    EXPECT_TRUE(log.hasError("reset chip failed!"));
    EXPECT_EQ(chip.resetCount(), 0u);
    // Detaching before cmd goes out of scope leaves it no pointer to the fixture's usart.
    cmd.setConnection(nullptr);
}

// Each case scripts what the port returns after the request, as chunks with a delay and bytes.
// Splitting the reply after 4 bytes, with the rest at 60, costs four waits instead of one.
// Anything that is not exactly one frame (a stray leading byte, an extra trailing byte, only eight
// bytes) runs to the 300-wait limit, 6000 ms, and fails with a timeout.
TEST_F(SerialTest, ReceiveTakesExactlyOneWholeFrame)
{
    const Bytes reply = replyFrame(0x01, {0x01, 0x02, 0x03});
    Bytes withExtra = reply;
    withExtra.push_back(0x00);
    // These eight bytes are refused, while the nine-byte replyFrame(0x01, {0x01}) below is taken
    // whole in a single wait.
    Bytes eight = {0x5A, 0x56, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        int result;
        unsigned int polls;  // waits of 20 ms for data
    } cases[] = {
        {"whole frame", {{5, reply}}, 0, 1},
        {"in pieces across polls", {{5, Bytes(reply.begin(), reply.begin() + 4)}, {60, Bytes(reply.begin() + 4, reply.end())}},
         0, 4},
        {"stray byte before", {{5, Bytes{0x00}}, {6, reply}}, -1, 300},
        {"extra byte after", {{5, withExtra}}, -1, 300},
        {"eight bytes", {{5, eight}}, -1, 300},
        {"nine bytes", {{5, replyFrame(0x01, {0x01})}}, 0, 1},
        {"silence", {}, -1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a closed port and an emptied port table, so no script or leftover
        // byte from the previous case can reach this one.
        usart->disconnect();
        line->ports().clear();
        std::vector<Chunk> chunks = c.chunks;
        // The chunks are captured by value, so the script keeps its own copy for as long as the
        // port holds it.
        line->port("ttySIM0").script = [chunks](const Bytes&, int) { return chunks; };
        ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
        Bytes request = {0x5A, 0x56, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
        ASSERT_EQ(usart->sendReq(request.data(), 8), 0);
        // 1039 bytes matches the largest frame sendReq accepted for CHIP_TARVEX in the first test.
        unsigned char buf[1039];
        unsigned int len = sizeof(buf);
        const unsigned int before = line->waits;
        EXPECT_EQ(usart->receiveRsp(buf, &len), c.result);
        EXPECT_EQ(line->waits - before, c.polls);
        if (c.result == 0) {
            // A single-chunk success must come back as that chunk. The only multi-chunk success is
            // the split reply, which must arrive joined as reply.
            const Bytes& expected = c.chunks.size() == 1 ? c.chunks[0].bytes : reply;
            EXPECT_EQ(Bytes(buf, buf + len), expected);
        } else {
            EXPECT_TRUE(log.hasError("[receiveRsp] timeout"));
        }
    }
}

// Without connect, both receive calls return -1 and the virtual clock stays at 0. Once the port is
// open and silent, receiveRsp4ExFlash polls 6000 times at 20 ms, 120000 ms in all, against 300
// polls for receiveRsp.
TEST_F(SerialTest, LongWaitIsSixThousandPollsAndBothNeedAnOpenPort)
{
    line->port("ttySIM0").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    unsigned char buf[1039];
    unsigned int len = sizeof(buf);
    EXPECT_EQ(usart->receiveRsp(buf, &len), -1);
    EXPECT_EQ(usart->receiveRsp4ExFlash(buf, &len), -1);
    EXPECT_EQ(clock.now, 0u) << "a closed port is not polled";

    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    EXPECT_EQ(usart->receiveRsp4ExFlash(buf, &len), -1);
    EXPECT_EQ(clock.now, 6000u * 20u);
}

// The reply carries 1500 payload bytes against a len of 1039. The call must return -1 and leave
// all 1100 canary bytes at 0xEE, so not even the first 1039 bytes may be copied.
TEST_F(SerialTest, AReplyLargerThanTheBufferIsRefused)
{
    const Bytes big = replyFrame(0x21, Bytes(1500, 0x01));
    line->port("ttySIM0").script = [big](const Bytes&, int) { return std::vector<Chunk>{{3, big}}; };
    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    Bytes canary(1100, 0xEE);
    unsigned int len = 1039;
    EXPECT_EQ(usart->receiveRsp(canary.data(), &len), -1);
    EXPECT_EQ(canary, Bytes(1100, 0xEE));
}

// valueToArray lays a value out least significant byte first, zero-padded to the requested length.
// 0x201 becomes 01 02 at length 2, 01 02 00 00 00 00 at length 6, and nothing at length 0.
// fillChecksum(frame, 14) must turn the 12-byte handshake into the fixed 14-byte frame ending C4
// 01.
TEST_F(SerialTest, FrameHelpersBuildTheHandshake)
{
    EXPECT_EQ(usart->valueToArray(0x201, 2), QByteArray("\x01\x02", 2));
    EXPECT_EQ(usart->valueToArray(0x201, 6), QByteArray("\x01\x02\x00\x00\x00\x00", 6));
    EXPECT_TRUE(usart->valueToArray(0x201, 0).isEmpty());
    QByteArray frame("ZV", 2);
    frame.append(usart->valueToArray(0, 2));
    frame.append(usart->valueToArray(6, 2));
    frame.append("VT714x");
    usart->fillChecksum(frame, 14);
    EXPECT_EQ(Bytes(frame.begin(), frame.end()), hexBytes("5A 56 00 00 06 00 56 54 37 31 34 78 C4 01"));
}

// 2500 bytes travel as pieces of 1024, 1024 and 452 (2500 - 2048). Each payload holds a 4-byte
// little-endian address that advances by 1024, then a 2-byte length, then that piece's data.
TEST_F(SerialTest, RamMovesInPiecesOfAtMostOneKilobyte)
{
    sim::Chip& chip = addChip(CHIP_TARVEX);
    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    const unsigned int address = 0x00801000;
    Bytes data(2500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 13 + 1);
    chip.clearRequests();
    ASSERT_EQ(usart->writeRam(address, 2500, data.data()), 0);
    ASSERT_EQ(chip.requests().size(), 3u);
    const unsigned int sizes[] = {1024, 1024, 452};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& p = chip.requests()[i].payload;
        EXPECT_EQ(chip.requests()[i].code, sim::kRamWrite);
        EXPECT_EQ(getLe32(p.data()), address + 1024 * i);
        EXPECT_EQ(p[4] | (p[5] << 8), static_cast<int>(sizes[i]));
        EXPECT_EQ(Bytes(p.begin() + 6, p.end()), Bytes(data.begin() + 1024 * i, data.begin() + 1024 * i + sizes[i]));
    }
    EXPECT_EQ(clock.countSleeps(20), 3u) << "a pause after every piece, the last included";

    Bytes back(2500, 0);
    ASSERT_EQ(usart->readRam(address, 2500, back.data()), 0);
    EXPECT_EQ(back, data);
    // A zero-length write with a null buffer is accepted and returns 0.
    EXPECT_EQ(usart->writeRam(address, 0, nullptr), 0);
}

// With the fault on a kRamRead reply, readRam returns -1 and logs "read ram failed". The first
// 1024 bytes of back already hold 0x5C, so pieces are copied out as they arrive and are not rolled
// back on a later failure.
TEST_F(SerialTest, ReadRamStopsAtAPieceOfAnotherLength)
{
    sim::Chip& chip = addChip(CHIP_TARVEX);
    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    Bytes data(2048, 0x5C);
    ASSERT_EQ(usart->writeRam(0x00801000, 2048, data.data()), 0);
    chip.addFault({sim::kRamRead, 2, sim::FaultKind::LengthEcho, 0});
    Bytes back(2048, 0);
    EXPECT_EQ(usart->readRam(0x00801000, 2048, back.data()), -1);
    EXPECT_TRUE(log.hasError("read ram failed"));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1024), Bytes(1024, 0x5C));
}

// A port opens when the lister names it or lists the absolute path as a terminal. An unlisted
// name, an unlisted path and a relative path all fail with -1.
TEST_F(SerialTest, PortsOpenByListedNameOrTerminalPath)
{
    line->port("ttySIM0").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    line->port("/dev/pts/77").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    ASSERT_EQ(usart->connect("ttySIM0", 9600, 1, 7, 2, 1), 0);

    // The path is no listed name and not a terminal yet.
    lister->list = [] { return QStringList{"ttySIM0"}; };
    EXPECT_EQ(usart->connect("/dev/pts/77", BAUD, 0, 8, 1, 0), -1);
    EXPECT_FALSE(usart->isOpen()) << "the open port is closed all the same";
    // The failed connect closes the port but keeps its settings: portName and baudRate still
    // report ttySIM0 and 9600.
    EXPECT_EQ(usart->portName(), "ttySIM0");
    EXPECT_EQ(usart->baudRate(), 9600);
    EXPECT_EQ(usart->connect("ttySIM1", BAUD, 0, 8, 1, 0), -1);

    lister->terminals << "/dev/pts/77";
    EXPECT_EQ(usart->connect("/dev/pts/77", BAUD, 0, 8, 1, 0), 0);
    EXPECT_EQ(usart->portName(), "/dev/pts/77");
    EXPECT_EQ(usart->connect("pts/77", BAUD, 0, 8, 1, 0), -1) << "a relative path is not a port";

    std::vector<std::string> names = {"earlier"};
    // getComs appends the listed names after what the vector already holds, rather than replacing
    // its contents.
    EXPECT_EQ(usart->getComs(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"earlier", "ttySIM0"}));
}

// Over the line, replies holding the status alone: whole for the link's own
// writes, the recovery and the boot-loader probe; too short for a RAM read.
TEST_F(SerialTest, StatusOnlyRepliesOverTheLine)
{
    sim::Chip& chip = addChip(CHIP_TARVEX);
    // Each listed request code gets a StatusOnly fault, so the chip answers those requests with
    // the status alone.
    for (uint16_t code : {sim::kGetInfo, sim::kRamWrite, sim::kRamRead, sim::kRecovery, sim::kRegister})
        chip.addFault({code, 0, sim::FaultKind::StatusOnly, 0});
    ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);

    Command cmd;
    cmd.setConnection(usart.get());
    ChipInfo info;
    // getInfo, recovery, writeRam and setRegisterValue must all accept such replies without
    // logging "reply too short".
    EXPECT_EQ(cmd.getInfo(info), 0) << log.all();
    EXPECT_EQ(usart->recovery(), 0) << log.all();
    const Bytes data(300, 0x6D);
    ASSERT_EQ(usart->writeRam(0x00801000, 300, data.data()), 0) << log.all();
    EXPECT_EQ(usart->setRegisterValue(0xA000C504, 0x00080003), 0) << log.all();
    EXPECT_FALSE(log.hasErrorStarting("reply too short"));

    Bytes back(300, 0);
    // readRam and getRegisterValue need data in the reply, so both return -1, value stays 0, and
    // the log names a 1-byte reply.
    EXPECT_EQ(usart->readRam(0x00801000, 300, back.data()), -1);
    unsigned int value = 0;
    EXPECT_EQ(usart->getRegisterValue(0xA000C504, &value), -1);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(log.hasErrorStarting("reply too short: 1 bytes")) << log.all();

    // With the faults cleared, reading back shows that the RAM write and the register write
    // reached the chip despite the short replies.
    chip.clearFaults();
    ASSERT_EQ(usart->readRam(0x00801000, 300, back.data()), 0);
    EXPECT_EQ(back, data) << "the RAM write reached the chip";
    ASSERT_EQ(usart->getRegisterValue(0xA000C504, &value), 0);
    EXPECT_EQ(value, 0x00080003u);
    cmd.setConnection(nullptr);
}

}
