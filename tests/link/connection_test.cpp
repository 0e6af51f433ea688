// Frames, byte sums, reply checks and the one exchange routine, through a
// transport that records what goes on the wire.
#include "linktestutil.h"

#include "link/framelogger.h"
#include "link/sleeper.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Plain access to the frame routines, which need no link.
class NullLink : public RecordingTransport
{
};

// The sum covers every byte from offset 2 up to the sum itself: 0x2C + 0x01 + 0 + 0 = 0x2D. It is
// stored little-endian at offsets 6 and 7.
TEST(FrameChecksum, CodeOnlyFrameSumsTheCodeBytes)
{
    NullLink c;
    unsigned char f[8] = {0x5A, 0x56, 0x2C, 0x01, 0, 0, 0xEE, 0xEE};
    ASSERT_EQ(c.fillChecksum(f, 8), 0);
    EXPECT_EQ(f[6], 0x2D);
    EXPECT_EQ(f[7], 0x00);
    EXPECT_EQ(c.checkChecksum(f, 8), 0);
    f[7] = 1;
    EXPECT_EQ(c.checkChecksum(f, 8), -1);
}

TEST(FrameChecksum, SumKeepsLow16Bits)
{
    NullLink c;
    // Length 1024 goes in as 00 04. The 0xFF padding is the payload, and two zero bytes leave room
    // for the sum.
    Bytes f = {0x5A, 0x56, 0x24, 0x00, 0x00, 0x04};
    f.resize(6 + 1024, 0xFF);
    f.resize(f.size() + 2, 0);
    ASSERT_EQ(c.fillChecksum(f.data(), static_cast<unsigned short>(f.size())), 0);
    // 0x24 + 0x04 + 1024 * 0xFF = 0x3FC28 -> 0xFC28
    EXPECT_EQ(f[f.size() - 2], 0x28);
    EXPECT_EQ(f[f.size() - 1], 0xFC);
}

// The smallest frame is a 6-byte header plus a 2-byte sum. Anything shorter is refused by both
// routines, and fillChecksum writes nothing.
TEST(FrameChecksum, FramesShorterThanAHeaderAreRefused)
{
    NullLink c;
    for (unsigned short t : {0, 1, 4, 5, 7}) {
        unsigned char f[8] = {0x5A, 0x56, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB};
        EXPECT_EQ(c.fillChecksum(f, t), -1) << t;
        EXPECT_EQ(f[3], 0x00) << t;  // nothing written inside the header
        EXPECT_EQ(f[6], 0xAA) << t;
        EXPECT_EQ(c.checkChecksum(f, t), -1) << t;
    }
    EXPECT_EQ(c.fillChecksum(nullptr, 8), -1);
}

// N is the payload length, and its first byte is the status. A reply passes only with N between 1
// and 2000, matching magic, the expected code and a correct sum.
TEST(ReplyFormat, LengthLimitAndShape)
{
    NullLink c;
    struct Case {
        const char* name;
        Bytes frame;
        cmdType code;
        int expected;
    };
    Bytes n2000(2000, 0x11);
    n2000[0] = 1;
    Bytes n2001(2001, 0x11);
    n2001[0] = 1;
    // Replaces the 'V' of the magic with 'W' while keeping the rest of the frame intact.
    Bytes wrongMagic = replyFrame(0x21, {1});
    wrongMagic[1] = 'W';
    Bytes badSum = replyFrame(0x21, {1, 2, 3});
    badSum.back() ^= 1;
    // 0x501 needs both code bytes, so a code above 0xFF must be compared across offsets 2 and 3.
    const Case cases[] = {
        {"N 2000 passes", replyFrame(0x21, n2000), CMD_FLASH_READ, 0},
        {"N 2001 fails", replyFrame(0x21, n2001), CMD_FLASH_READ, -1},
        {"N 0 has no status byte", replyFrame(0x21, {}), CMD_FLASH_READ, -1},
        {"wrong code with right sum", replyFrame(0x22, {1}), CMD_FLASH_READ, -1},
        {"wrong magic", wrongMagic, CMD_FLASH_READ, -1},
        {"bad sum", badSum, CMD_FLASH_READ, -1},
        {"code above 0xFF", replyFrame(0x501, {1}), CMD_BT_FLASH, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.checkRspFrameFormat(k.frame.data(), k.code), k.expected) << k.name;
}

// In ISP replies N leaves out the status byte, so the largest accepted N is 1999, giving 2000
// bytes with the status.
TEST(ReplyFormat, IspVariantCountsTheStatusOutsideN)
{
    NullLink c;
    // The handshake reply: N counts the echoed text only, the status sits before it.
    auto isp = [](unsigned int n) {
        // The builder writes magic, code 0x0000, N, status 1, then N filler bytes, followed by the
        // little-endian low 16 bits of the sum from offset 2.
        Bytes f = {0x5A, 0x56, 0x00, 0x00};
        putLe16(f, n);
        f.push_back(1);
        f.insert(f.end(), n, 'x');
        unsigned int sum = 0;
        for (size_t i = 2; i < f.size(); ++i)
            sum += f[i];
        putLe16(f, sum & 0xFFFF);
        return f;
    };
    Bytes ok = isp(6);
    EXPECT_EQ(c.checkISPRspFrameFormat(ok.data(), CMD_ISP_HANDSHAKE), 0);
    Bytes limit = isp(1999);
    EXPECT_EQ(c.checkISPRspFrameFormat(limit.data(), CMD_ISP_HANDSHAKE), 0);
    Bytes over = isp(2000);
    EXPECT_EQ(c.checkISPRspFrameFormat(over.data(), CMD_ISP_HANDSHAKE), -1);
    // N = 0xFFFF must not wrap to an accepted length: taken to 16 bits, N + 1 is 0
    // and N + 9 is 8, and the word at offset 6 is the sum of offsets 2 to 5.
    Bytes wrap = {0x5A, 0x56, 0x00, 0x00, 0xFF, 0xFF, 0xFE, 0x01, 0x00};
    EXPECT_EQ(c.checkISPRspFrameFormat(wrap.data(), CMD_ISP_HANDSHAKE), -1);
}

// The recording transport is itself the object under test here. operation() builds the frame,
// sends it, reads one queued reply and checks it.
class Operation : public ::testing::Test
{
protected:
    RecordingTransport link;
    LogCapture log;
};

// With no payload the frame is just header and sum, and the sum equals the code: 01 for get-info,
// 02 for reset.
TEST_F(Operation, EmptyPayloadFramesOnTheWire)
{
    link.answerOk(Bytes(16, 0));
    unsigned char reply[17];
    ASSERT_EQ(link.operation(CMD_GET_INFO, nullptr, 0, reply, sizeof(reply)), 0);
    ASSERT_EQ(link.operation(CMD_RESET, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(hexText(link.sent[0]), "5A 56 01 00 00 00 01 00");
    EXPECT_EQ(hexText(link.sent[1]), "5A 56 02 00 00 00 02 00");
}

// The queued reply stays unread after a reset, so replies still holds one entry.
TEST_F(Operation, ResetReturnsAsSoonAsSentWithoutReading)
{
    link.answer(replyFrame(0x02, {0}));  // whatever the chip would say is never read
    EXPECT_EQ(link.operation(CMD_RESET, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(link.replies.size(), 1u);
    // A failing send is the only way a reset can fail.
    link.sendResult = -1;
    EXPECT_EQ(link.operation(CMD_RESET, nullptr, 0, nullptr, 0), -1);
    EXPECT_TRUE(log.hasError("sendReq failed!"));
}

// The buffer holds payload plus 8 frame bytes. 1031 + 8 = 1039 is the small buffer; from 1032 the
// 4119-byte buffer is used, up to 4111 + 8 = 4119; 4112 is refused before anything is sent.
TEST_F(Operation, BufferSwitchAndPayloadLimit)
{
    struct Case {
        unsigned int n;
        int result;
        unsigned int capacity;
    };
    const Case cases[] = {{1031, 0, 1039}, {1032, 0, 4119}, {4111, 0, 4119}, {4112, -1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        link.sent.clear();
        link.lastCapacity = 0;
        Bytes payload(k.n);
        for (unsigned int i = 0; i < k.n; ++i)
            payload[i] = static_cast<unsigned char>(i * 7 + 3);
        link.answerOk();
        unsigned char status = 0;
        EXPECT_EQ(link.operation(CMD_PROGRAM_DATA, payload.data(), static_cast<unsigned short>(k.n), &status, 1),
                  k.result);
        if (k.result != 0) {
            EXPECT_TRUE(link.sent.empty());
            EXPECT_TRUE(log.hasError("out of buffer!"));
            link.replies.clear();
            continue;
        }
        EXPECT_EQ(link.lastCapacity, k.capacity);
        ASSERT_EQ(link.sent.size(), 1u);
        // Same frame either way: header, payload, sum.
        Bytes expected = {0x5A, 0x56, 0x24, 0x00};
        putLe16(expected, k.n);
        expected.insert(expected.end(), payload.begin(), payload.end());
        unsigned int sum = 0;
        for (size_t i = 2; i < expected.size(); ++i)
            sum += expected[i];
        putLe16(expected, sum & 0xFFFF);
        EXPECT_EQ(link.sent[0], expected);
    }
}

// A status of 4 counts as success for get-info only. The same status in a register reply is a
// failure.
TEST_F(Operation, StatusFourIsSuccessOnlyForBootLoaderInfo)
{
    Bytes info = {4};
    info.resize(17, 0x33);
    link.answer(replyFrame(0x01, info));
    unsigned char reply[17] = {0};
    EXPECT_EQ(link.operation(CMD_GET_INFO, nullptr, 0, reply, sizeof(reply)), 0);
    EXPECT_EQ(reply[0], 4);

    link.answer(replyFrame(0x2C, {4, 1, 2, 3, 4}));
    unsigned char reg[5] = {9, 9, 9, 9, 9};
    unsigned char req[5] = {1, 0, 0, 0, 0};
    // A rejected reply copies nothing, so the caller's area keeps its old contents.
    EXPECT_EQ(link.operation(CMD_REGISTER, req, 5, reg, 5), -1);
    EXPECT_TRUE(log.hasError("rspFrame result failed!"));
    EXPECT_EQ(reg[0], 9);  // untouched on failure
}

TEST_F(Operation, CallerGetsNBytesStatusFirstAndShortRepliesFail)
{
    unsigned char req[5] = {1, 4, 0xC5, 0, 0xA0};
    link.answer(replyFrame(0x2C, {1, 0x78, 0x56, 0x34, 0x12}));
    unsigned char reply[5] = {0};
    ASSERT_EQ(link.operation(CMD_REGISTER, req, 5, reply, 5), 0);
    EXPECT_EQ(reply[0], 1);
    // The caller's area gets the payload from the status byte on, so the register value is the
    // little-endian word at offset 1.
    EXPECT_EQ(getLe32(reply + 1), 0x12345678u);

    // A reply shorter than the area it was asked for fails, the area untouched:
    // zeros in place of the chip's data are never success.
    unsigned char stale[5] = {7, 7, 7, 7, 7};
    // A 1-byte and a 4-byte reply against a 5-byte area; each must fail and name its own size in
    // the log.
    for (const Bytes& cut : {Bytes{1}, Bytes{1, 0x78, 0x56, 0x34}}) {
        log.lines.clear();
        link.answer(replyFrame(0x2C, cut));
        EXPECT_EQ(link.operation(CMD_REGISTER, req, 5, stale, 5), -1);
        EXPECT_EQ(Bytes(stale, stale + 5), Bytes({7, 7, 7, 7, 7}));
        EXPECT_TRUE(log.hasError("reply too short: " + std::to_string(cut.size()) + " bytes, the request needs 5"));
    }

    // What a reply of variable size needs: its fixed part, and the count it
    // announces at countAt. Only the bytes received are copied.
    struct Case {
        Bytes payload;
        int result;
    } cases[] = {
        {{1, 9, 3, 0, 0xA, 0xB, 0xC}, 0},  // count 3, three bytes
        {{1, 9, 3, 0, 0xA, 0xB}, -1},      // count 3, two bytes
        {{1, 9, 0, 0}, 0},                 // count 0, nothing
        {{1, 9, 3}, -1},                   // not even the count
    };
    // In these payloads the count is the little-endian word at offsets 2 and 3, and the fixed part
    // is the 4 bytes up to its end. A count of 3 therefore needs 7 bytes, and a count of 0 needs
    // 4. Only passing cases are copied, and only as many bytes as arrived.
    for (const Case& c : cases) {
        unsigned char area[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        link.answer(replyFrame(0x2C, c.payload));
        EXPECT_EQ(link.operation(CMD_REGISTER, req, 5, area, sizeof area, ReplyNeed{4, 2}), c.result);
        Bytes expected(8, 7);
        if (c.result == 0)
            std::copy(c.payload.begin(), c.payload.end(), expected.begin());
        EXPECT_EQ(Bytes(area, area + 8), expected);
    }
    // A status-only write accepts a status-only reply in a larger area.
    unsigned char writeArea[6] = {7, 7, 7, 7, 7, 7};
    link.answer(replyFrame(0x2C, {1}));
    // STATUS_ONLY accepts a 1-byte reply and copies just that byte; the other five bytes of the
    // area keep their 7s.
    EXPECT_EQ(link.operation(CMD_REGISTER, req, 5, writeArea, sizeof writeArea, STATUS_ONLY), 0);
    EXPECT_EQ(Bytes(writeArea, writeArea + 6), Bytes({1, 7, 7, 7, 7, 7}));

    // A longer reply is cut at the caller's room.
    unsigned char room[3] = {0, 0, 0};
    link.answer(replyFrame(0x2C, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(link.operation(CMD_REGISTER, req, 5, room, 3), 0);
    EXPECT_EQ(Bytes(room, room + 3), Bytes({1, 2, 3}));
}

// Each case queues a frame with a received count that the transport reports, or a frame whose N
// field differs from what it holds. The reply must be refused whenever N, the count and the buffer
// disagree.
TEST_F(Operation, RepliesTheTransportCannotVouchForAreRefused)
{
    unsigned char req[5] = {1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<unsigned int> reported;
    };
    Bytes good = replyFrame(0x2C, {1, 2, 3, 4, 5});
    // The good frame is 6 + 5 + 2 = 13 bytes, so a reported 10 falls short of its N. The last
    // frame declares N 2000 while carrying 1031 bytes, more than a 5-byte request's 1039-byte
    // buffer can hold.
    const Case cases[] = {
        {"count above capacity", good, 5000},
        {"count below a minimal frame", good, 8},
        {"N larger than what arrived", good, 10},
        {"N 0", replyFrame(0x2C, {}), std::nullopt},
        {"N 2000 beyond the 1039-byte buffer", replyFrame(0x2C, Bytes(1031, 1), 2000), std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        link.replies.push_back({k.frame, k.reported, false, {}});
        unsigned char reply[5] = {9, 9, 9, 9, 9};
        EXPECT_EQ(link.operation(CMD_REGISTER, req, 5, reply, 5), -1);
        EXPECT_EQ(Bytes(reply, reply + 5), Bytes(5, 9));
    }
}

// Nothing is queued at first, so each receive fails.
TEST_F(Operation, ReceiveFailuresAndTheLongWait)
{
    unsigned char status = 0;
    unsigned char erase[6] = {0};
    // No reply at all.
    EXPECT_EQ(link.operation(CMD_FLASH_ERASE, erase, 6, &status, 1, FlashType::internal), -1);
    EXPECT_TRUE(log.hasError("receiveRsp failed!"));
    EXPECT_EQ(link.longWaits, 0);
    // Only a flash erase on external flash uses the long wait and its own receive routine; a read
    // on external flash does not.
    EXPECT_EQ(link.operation(CMD_FLASH_ERASE, erase, 6, &status, 1, FlashType::external), -1);
    EXPECT_TRUE(log.hasError("receiveRsp4ExFlash failed!"));
    EXPECT_EQ(link.longWaits, 1);
    // Only the erase uses the long wait.
    EXPECT_EQ(link.operation(CMD_FLASH_READ, erase, 6, &status, 1, FlashType::external), -1);
    EXPECT_EQ(link.longWaits, 1);

    link.answer(replyFrame(0x21, {1}));
    // A reply with code 0x21 to an erase request fails the format check even though it is
    // otherwise well formed.
    EXPECT_EQ(link.operation(CMD_FLASH_ERASE, erase, 6, &status, 1), -1);
    EXPECT_TRUE(log.hasError("checkRspFrameFormat failed!"));

    // A send result of 1 is treated as a failure too.
    link.sendResult = 1;
    EXPECT_EQ(link.operation(CMD_FLASH_ERASE, erase, 6, &status, 1), -1);
    EXPECT_TRUE(log.hasError("sendReq failed!"));
}

// For code 0x29 the log shows only the code and N, so the key bytes never reach a log line.
TEST(FrameLogger, EfuseFramesShowCodeAndLengthOnly)
{
    Bytes key = {0x00, 0x54, 0x01, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    Bytes request = {0x5A, 0x56, 0x29, 0x00};
    putLe16(request, key.size());
    request.insert(request.end(), key.begin(), key.end());
    putLe16(request, 0);
    std::string text = frameLogText(request.data(), static_cast<unsigned int>(request.size()));
    EXPECT_EQ(text, "code:0x29 length:9 (payload not logged)");
    EXPECT_EQ(text.find("DE"), std::string::npos);

    // A 0x2C frame is logged in full as colon-separated hex.
    Bytes reg = {0x5A, 0x56, 0x2C, 0x00, 0x01, 0x00, 0x01, 0x2E, 0x00};
    EXPECT_EQ(frameLogText(reg.data(), 9), "5A:56:2C:00:01:00:01:2E:00");

    // Noise in front of an eFuse reply: the code cannot be read, nothing is dumped.
    Bytes noisy = {0x00, 0x13};
    // Two bytes of noise put the magic at offset 2, so no code can be read. Only the total is
    // logged: 2 + 6 + 9 + 2 = 19.
    noisy.insert(noisy.end(), request.begin(), request.end());
    EXPECT_EQ(frameLogText(noisy.data(), static_cast<unsigned int>(noisy.size())),
              "length:19 (no frame, bytes not logged)");
    // Three bytes are too few to hold the code, so only the length is shown.
    EXPECT_EQ(frameLogText(request.data(), 3), "length:3 (no frame, bytes not logged)");

    LogCapture log;
    logFrame("sendReq: ", request.data(), static_cast<unsigned int>(request.size()));
    EXPECT_TRUE(log.has("sendReq: code:0x29 length:9 (payload not logged)", google::GLOG_INFO));
    EXPECT_FALSE(log.contains("DE:AD"));
}

// The sizes sit on both sides of 256 and 512 and include the 1039- and 4119-byte buffers; each
// frame must still come out as exactly one INFO line.
TEST(FrameLogger, LoggedLineHoldsEveryByteOfLongFrames)
{
    // The line is written piece by piece: sizes around the pieces and the largest frame.
    for (unsigned int size : {7u, 255u, 256u, 257u, 512u, 513u, 1039u, 4119u}) {
        Bytes frame(size);
        for (unsigned int i = 0; i < size; ++i)
            frame[i] = static_cast<unsigned char>(i * 37 + 11);
        frame[0] = 0x5A;
        frame[1] = 0x56;
        frame[2] = 0x0E;  // a code whose payload may be logged
        frame[3] = 0x00;
        std::string expected = "Read Result: ";
        for (unsigned int i = 0; i < size; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", frame[i]);
            expected += pair;
        }
        LogCapture log;
        logFrame("Read Result: ", frame.data(), size);
        ASSERT_EQ(log.lines.size(), 1u) << size;
        EXPECT_EQ(log.lines[0].severity, google::GLOG_INFO);
        EXPECT_EQ(log.lines[0].text, expected) << size;
        // substr(13) drops the 13-character "Read Result: " prefix, so frameLogText must give the
        // same hex without the prefix.
        EXPECT_EQ(frameLogText(frame.data(), size), expected.substr(13)) << size;
    }
    LogCapture log;
    // An empty frame logs the prefix alone.
    logFrame("sendReq: ", nullptr, 0);
    EXPECT_TRUE(log.has("sendReq: ", google::GLOG_INFO)) << log.all();
}

// The virtual clock replaces sleepMs only while it is in scope.
TEST(Sleeper, ScopedSleeperTakesEveryWaitAndRestores)
{
    unsigned long total = 0;
    {
        ScopedSleeper virtualClock([&](unsigned int ms) { total += ms; });
        sleepMs(1000);
        sleepMs(2000);
    }
    EXPECT_EQ(total, 3000u);
    // After the scope ends the wait is no longer counted, so total stays at 3000.
    sleepMs(0);  // the real sleeper is back
    EXPECT_EQ(total, 3000u);
}

}  // namespace
