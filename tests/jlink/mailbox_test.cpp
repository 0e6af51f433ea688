// The RAM mailbox of every family against the stand-in's stub: what the host
// writes and in which order, how a reply is collected, the frame limits, the
// poll limit and the reply lengths that must be refused.
#include "jlinkfixture.h"

#include "link/command.h"

namespace {

using Event = simprobe::Event;

// Runs each test once per FAMILIES row. startLink leaves that row's stub running, with the event
// record and the virtual clock both at zero, so every event the test sees comes from the test
// itself.
class Mailbox : public JLinkTest, public ::testing::WithParamInterface<FamilyRow>
{
protected:
    // This is the eight-byte request that the getInfo test expects Command to post unchanged. Its
    // length, 8, is also the value the host writes into the length word.
    const Bytes getInfoFrame = hexBytes("5A 56 01 00 00 00 01 00");
};

TEST_P(Mailbox, GetInfoWritesFrameLengthMagicInOrderAndClearsTheReplyHeader)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    // Stale bytes in the reserved gaps must stay as they are.
    ASSERT_TRUE(simprobe::poke(row.mailbox + 0x08, Bytes(8, 0xA5)));
    // Ten bytes from +0x16 fill the gap up to the frame at +0x20, just past the six-byte reply
    // header at +0x10.
    ASSERT_TRUE(simprobe::poke(row.mailbox + 0x16, Bytes(10, 0x5A)));

    Command cmd;
    cmd.setConnection(agency.get());
    ChipInfo info;
    ASSERT_EQ(cmd.getInfo(info), 0) << log.all();
    cmd.setConnection(nullptr);

    std::vector<Event> writes = eventsOf(Event::Write);
    // There are exactly four host writes, in this order: the frame at +0x20, its length at +0x04,
    // the magic at +0x00, then six zero bytes over the reply header. None of them touches the
    // reserved gaps.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].address, row.mailbox + 0x20);
    EXPECT_EQ(hexText(writes[0].bytes), hexText(getInfoFrame));
    EXPECT_EQ(writes[1].address, row.mailbox + 0x04);
    EXPECT_EQ(hexText(writes[1].bytes), "08 00 00 00");
    EXPECT_EQ(writes[2].address, row.mailbox);
    EXPECT_EQ(hexText(writes[2].bytes), "4B 4C 45 56");
    // The reply header is cleared before the frame is read.
    EXPECT_EQ(writes[3].address, row.mailbox + 0x10);
    EXPECT_EQ(hexText(writes[3].bytes), "00 00 00 00 00 00");
    const std::vector<Event> reads = eventsOf(Event::Read);
    // For reads, the event value is the byte count. The six-byte header is read first, then 25
    // bytes of reply (8 plus 17) from +0x20.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].address, row.mailbox + 0x10);
    EXPECT_EQ(reads[0].value, 6u);
    EXPECT_EQ(reads[1].address, row.mailbox + 0x20);
    EXPECT_EQ(reads[1].value, 8u + 17u);

    // Afterwards +0x00 reads as zero, though none of the four host writes zeroed it. The length
    // word still holds 8, and both stale gaps survive.
    EXPECT_EQ(hexText(chipBytes(row.mailbox, 8)), "00 00 00 00 08 00 00 00");
    EXPECT_EQ(hexText(chipBytes(row.mailbox + 0x08, 8)), hexText(Bytes(8, 0xA5)));
    EXPECT_EQ(hexText(chipBytes(row.mailbox + 0x10, 6)), "00 00 00 00 00 00");
    EXPECT_EQ(hexText(chipBytes(row.mailbox + 0x16, 10)), hexText(Bytes(10, 0x5A)));
    ASSERT_EQ(simprobe::chip()->requests().size(), 1u);
    EXPECT_EQ(simprobe::chip()->requests()[0].code, 0x01);
}

TEST_P(Mailbox, LongestFrameIsPostedAndOneByteMoreIsRefusedUntouched)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    cjLinkFamily& link = family();

    Bytes frame(row.longestFrame, 0x3C);
    // For the 1039-byte families the length word comes out as 0F 04 00 00: the low byte is 1039 &
    // 0xFF = 0x0F, then 1039 >> 8 = 4. Only three writes occur, because posting alone never clears
    // the reply header.
    ASSERT_EQ(link.sendReq(frame.data(), row.longestFrame), 0);
    ASSERT_EQ(eventsOf(Event::Write).size(), 3u);
    EXPECT_EQ(eventsOf(Event::Write)[0].bytes, frame);
    EXPECT_EQ(eventsOf(Event::Write)[1].bytes,
              Bytes({static_cast<unsigned char>(row.longestFrame & 0xFF),
                     static_cast<unsigned char>(row.longestFrame >> 8), 0, 0}));

    simprobe::clearEvents();
    Bytes longer(row.longestFrame + 1, 0x3C);
    // A frame one byte over the limit is refused with -2 before any probe traffic. Only TarvexIIbt
    // logs the size; the other families refuse silently.
    EXPECT_EQ(link.sendReq(longer.data(), row.longestFrame + 1), -2);
    EXPECT_TRUE(simprobe::events().empty());
    const std::string refusal = "out of buffer size:" + std::to_string(row.longestFrame + 1);
    EXPECT_EQ(log.hasError(refusal), row.type == CHIP_TARVEX2BT);
}

TEST_P(Mailbox, ReplyOnTheLastAllowedPollIsCollectedOneLaterTimesOut)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    cjLinkFamily& link = family();
    Bytes reply(1039, 0);
    unsigned int n = 1039;

    simprobe::setReplyOnRead(6000);
    ASSERT_EQ(link.sendReq(const_cast<unsigned char*>(getInfoFrame.data()), 8), 0);
    ASSERT_EQ(link.receiveRsp(reply.data(), &n), 0) << log.all();
    EXPECT_EQ(n, 8u + 17u);
    EXPECT_EQ(readsAt(row.mailbox + 0x10), 6000u);
    EXPECT_EQ(virtualMs, 5999u);

    simprobe::clearEvents();
    virtualMs = 0;
    simprobe::setReplyOnRead(6001);
    n = 1039;
    ASSERT_EQ(link.sendReq(const_cast<unsigned char*>(getInfoFrame.data()), 8), 0);
    EXPECT_EQ(link.receiveRsp(reply.data(), &n), -1);
    EXPECT_TRUE(log.hasError("[receiveRsp] timeout"));
    EXPECT_EQ(readsAt(row.mailbox + 0x10), 6000u);
    EXPECT_EQ(virtualMs, 6000u);
    // The request stays posted; nothing was cleared.
    EXPECT_EQ(eventsOf(Event::Write).size(), 3u);
}

TEST_P(Mailbox, ReplyLengthsOutsideTheFrameAreRefusedAfterTheHeaderIsCleared)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    cjLinkFamily& link = family();
    struct Case {
        int length;
        unsigned int room;
    };
    // Lengths 0 and 8 are refused outright. 1040 is refused even with 4119 bytes of room, so the
    // limit is the family's frame size, not the caller's n. For TarvexIIbt the last case is 4120
    // against a room of 4119.
    const Case cases[] = {{0, 1039}, {8, 1039}, {1040, 1039}, {static_cast<int>(row.longestFrame) + 1, 4119}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        simprobe::clearEvents();
        simprobe::setReplyLengthOverride(c.length);
        Bytes reply(c.room, 0xEE);
        unsigned int n = c.room;
        ASSERT_EQ(link.sendReq(const_cast<unsigned char*>(getInfoFrame.data()), 8), 0);
        EXPECT_EQ(link.receiveRsp(reply.data(), &n), -1);
        EXPECT_TRUE(log.hasErrorStarting("[receiveRsp] reply length invalid: " + std::to_string(c.length)));
        // The header is zeroed before the length is judged, the frame at +0x20 is never read, and
        // the caller's buffer keeps its 0xEE fill.
        EXPECT_EQ(hexText(chipBytes(row.mailbox + 0x10, 6)), "00 00 00 00 00 00");
        EXPECT_EQ(readsAt(row.mailbox + 0x20), 0u);
        EXPECT_EQ(reply, Bytes(c.room, 0xEE));
    }
}

TEST_P(Mailbox, MagicOutOfOrderOrOnlyInTheRequestDoesNotEndTheWait)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    cjLinkFamily& link = family();
    // A reply header holding the magic bytes in another order with a length, plus the request
    // magic at +0x00, must not count as a reply: the wait runs the full 6000 polls and fails.
    ASSERT_TRUE(simprobe::poke(row.mailbox + 0x10, hexBytes("4C 4B 45 56 19 00")));
    ASSERT_TRUE(simprobe::poke(row.mailbox, hexBytes("4B 4C 45 56")));
    Bytes reply(1039, 0);
    unsigned int n = 1039;
    EXPECT_EQ(link.receiveRsp(reply.data(), &n), -1);
    EXPECT_EQ(readsAt(row.mailbox + 0x10), 6000u);
}

TEST_P(Mailbox, ProbeGoneFailsTheTransportWithTheLibraryCode)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    cjLinkFamily& link = family();
    // Once the probe is closed, sendReq and receiveRsp return -1 but log the library's -13. The
    // external-flash receive logs its error without a code.
    ASSERT_EQ(agency->disconnect(), 0);
    EXPECT_EQ(link.sendReq(const_cast<unsigned char*>(getInfoFrame.data()), 8), -1);
    EXPECT_TRUE(log.hasError("writeMemory data_addr failed: -13"));
    Bytes reply(1039, 0);
    unsigned int n = 1039;
    EXPECT_EQ(link.receiveRsp(reply.data(), &n), -1);
    EXPECT_TRUE(log.hasError("[receiveRsp] read patten error: -13"));
    EXPECT_EQ(link.receiveRsp4ExFlash(reply.data(), &n), -1);
    EXPECT_TRUE(log.hasError("[receiveRsp] read patten error!"));
    // A zero-length frame fails at its first write.
    EXPECT_EQ(link.sendReq(reply.data(), 0), -1);
    EXPECT_TRUE(log.hasError("writeMemory data_addr failed: -2"));
}

// One instantiation per FAMILIES row, with each test named after the row's name through
// familyName.
INSTANTIATE_TEST_SUITE_P(Families, Mailbox, ::testing::ValuesIn(FAMILIES), familyName);

TEST_F(JLinkTest, ExternalFlashWaitPollsUpTo120000Times)
{
    // The external-flash receive polls up to 120000 times, at 1 ms per empty poll. A reply on the
    // 120000th read has slept 119999 ms; one poll later, it fails after 120000 ms.
    startLink(FAMILIES[0]);
    cjLinkFamily& link = family();
    const Bytes frame = hexBytes("5A 56 01 00 00 00 01 00");
    Bytes reply(1039, 0);
    unsigned int n = 1039;
    simprobe::setReplyOnRead(120000);
    ASSERT_EQ(link.sendReq(const_cast<unsigned char*>(frame.data()), 8), 0);
    EXPECT_EQ(link.receiveRsp4ExFlash(reply.data(), &n), 0);
    EXPECT_EQ(virtualMs, 119999u);

    virtualMs = 0;
    simprobe::setReplyOnRead(120001);
    ASSERT_EQ(link.sendReq(const_cast<unsigned char*>(frame.data()), 8), 0);
    EXPECT_EQ(link.receiveRsp4ExFlash(reply.data(), &n), -1);
    EXPECT_EQ(virtualMs, 120000u);
    EXPECT_TRUE(log.hasError("[receiveRsp] timeout"));
}

TEST_F(JLinkTest, GenericObjectHasNoMailbox)
{
    useChip(CHIP_TARVEX);
    // Product type 3 gives the agency an object without a mailbox. Every mailbox forwarder and
    // gotoDFU return -1 although a Tarvex is behind the probe, and the object reports itself not
    // connected.
    cjLinkAgency& a = agencyFor(static_cast<chipType>(3));
    unsigned char frame[8] = {0x5A, 0x56, 0x01, 0, 0, 0, 0x01, 0};
    unsigned int n = 8;
    EXPECT_EQ(a.sendReq(frame, 8), -1);
    EXPECT_EQ(a.receiveRsp(frame, &n), -1);
    EXPECT_EQ(a.receiveRsp4ExFlash(frame, &n), -1);
    EXPECT_EQ(a.gotoDFU(), -1);
    EXPECT_FALSE(a.isConnected());
}

}  // namespace
