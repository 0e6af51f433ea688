// Faults the simulated chip injects into its replies: each one gives the
// documented failure, copies nothing into the caller's area and leaves no
// stale reply behind for the next request.
#include "simchip_fixture.h"

#include <gtest/gtest.h>

namespace {

using Faults = SimChipTest;

// Injects one fault into the simulated chip's reply to one occurrence of a request code, runs a
// command through cmd, and checks four things: the return code, the virtual time spent waiting,
// the error log, and that the caller's variable or table was left alone. The table-driven loops
// call SetUp again on each case, so fault occurrences count from the first request. They also
// clear the log and, where time is checked, the virtual clock. After each register case a second
// read must get its own answer, so a damaged or delayed reply cannot be picked up by the next
// request.
constexpr unsigned int SPEED_REGISTER = 0xA000C504;
constexpr unsigned int SPEED_AT_POWER_ON = 0x00150003;

TEST_F(Faults, RegisterReadUnderEachFault)
{
    // result is 0 only for the late-within-the-wait and split-reply cases; error is nullptr there
    // because it is read only when result is nonzero.
    struct Case {
        const char* name;
        sim::FaultKind kind;
        uint32_t value;
        int result;
        const char* error;       // start of an ERROR line of the exchange
        unsigned long waitedMs;  // virtual time spent
    };
    const Case cases[] = {
        {"refused (status 0)", sim::FaultKind::WrongStatus, 0, -1, "rspFrame result failed!", 0},
        {"status 4 outside the info probe", sim::FaultKind::WrongStatus, 4, -1, "rspFrame result failed!", 0},
        {"wrong code", sim::FaultKind::WrongCode, 0, -1, "checkRspFrameFormat failed!", 0},
        {"bad sum", sim::FaultKind::BadSum, 0, -1, "checkRspFrameFormat failed!", 0},
        {"length field beyond the bytes sent", sim::FaultKind::LengthField, 0, -1, "reply length invalid: 13 frame length field: 6", 0},
        {"noise before the frame", sim::FaultKind::Noise, 3, -1, "checkRspFrameFormat failed!", 0},
        {"no reply", sim::FaultKind::NoReply, 0, -1, "receiveRsp failed!", SimDoor::REPLY_WAIT_MS},
        {"reply after the wait", sim::FaultKind::LateReply, 7000, -1, "receiveRsp failed!", SimDoor::REPLY_WAIT_MS},
        {"N 2001", sim::FaultKind::OversizedLength, 2001, -1, "receiveRsp failed!", 0},
        {"N 1500, beyond the reply buffer", sim::FaultKind::OversizedLength, 1500, -1, "receiveRsp failed!", 0},
        {"reply late but within the wait", sim::FaultKind::LateReply, 500, 0, nullptr, 500},
        {"reply in pieces", sim::FaultKind::SplitReply, 3, 0, nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();  // a fresh chip: occurrences count from 1 again
        log.lines.clear();
        virtualMs = 0;
        // Occurrence 1 makes only the first register request faulty, so the second read further
        // down gets a normal reply.
        chip->addFault({sim::kRegister, 1, k.kind, k.value});
        // A sentinel: a failing read must leave it unchanged, showing nothing was copied into the
        // caller's variable.
        unsigned int value = 0xCAFEF00D;
        EXPECT_EQ(cmd.getRegisterValue(SPEED_REGISTER, &value), k.result);
        // NoReply and a 7000 ms LateReply both give up at REPLY_WAIT_MS; a 500 ms LateReply is
        // accepted and costs exactly 500, and every other fault fails with no wait.
        EXPECT_EQ(virtualMs, k.waitedMs);
        if (k.result != 0) {
            EXPECT_EQ(value, 0xCAFEF00Du);
            EXPECT_TRUE(log.hasErrorStarting(k.error)) << log.all();
            EXPECT_TRUE(log.hasError("getRegisterValue Failed!"));
        } else {
            EXPECT_EQ(value, SPEED_AT_POWER_ON);
        }
        // The next request gets its own answer.
        value = 0;
        EXPECT_EQ(cmd.getRegisterValue(0x45004, &value), 0);
        EXPECT_EQ(value, 0xB88u);
    }
}

TEST_F(Faults, TableReadWithWrongLengthEcho)
{
    chip->setImageEntry(0, storedImage(0x01004000, 0x800));
    // Occurrence 1 hits the table read's first system-config request; occurrences are not reset
    // before the by-index read, so that read's request is occurrence 2.
    chip->addFault({sim::kSystemConfig, 1, sim::FaultKind::LengthEcho, 0});
    ChipImage table;
    EXPECT_EQ(cmd.getImgInfo(table), -1);
    EXPECT_TRUE(log.hasError("getImgInfo data failed!"));
    EXPECT_TRUE(table.images.empty());

    tagImgInfo entry{};
    chip->addFault({sim::kSystemConfig, 2, sim::FaultKind::LengthEcho, 0});
    EXPECT_EQ(cmd.getImgInfoByIndex(0, entry), -1);
    // entry was zero-initialised, so a pattern of 0 shows the failed read copied nothing into it.
    EXPECT_EQ(entry.pattern, 0);
}

TEST_F(Faults, DownloadStopsAtTheFirstFailingStep)
{
    struct Case {
        const char* name;
        uint16_t code;
        unsigned occurrence;
        sim::FaultKind kind;
        const char* error;
        const char* progress;
    };
    const Case cases[] = {
        {"table read lost", sim::kSystemConfig, 1, sim::FaultKind::NoReply, "getImgInfo failed!", ""},
        {"program start refused", sim::kProgramStart, 1, sim::FaultKind::WrongStatus, "ProgramStart failed!", ""},
        {"third piece with a bad sum", sim::kProgramData, 3, sim::FaultKind::BadSum, "ProgramFlash failed!",
         "34%\n68%\n"},
        {"program end lost", sim::kProgramEnd, 1, sim::FaultKind::NoReply, "ProgramEnd failed!", "34%\n68%\n100%\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        log.lines.clear();
        // occurrence picks which request of that code fails, e.g. 3 for the third data piece.
        chip->addFault({k.code, k.occurrence, k.kind, 0});
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.downloadFirmware(writeFile("fw.bin", afterBuildImage(0x01004000, 3000))), -1);
        // A 3000-byte image goes in 1024-byte pieces and progress truncates: 1024/3000 prints 34%,
        // 2048/3000 prints 68%. A failure before programming prints nothing, a bad third piece
        // prints the first two lines, and a lost end reply comes after all three.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.progress);
        EXPECT_TRUE(log.hasError(k.error)) << log.all();
        // The load address is on a 4 KB boundary: no alignment hint.
        EXPECT_FALSE(log.contains("loadaddress is not align"));
    }
}

}  // namespace
