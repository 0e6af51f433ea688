// Commit batches and OTP batches against the simulated chip, the OTP request
// bytes on the wire, and the refusals that must leave the chip untouched.
#include "nvdsitems.h"
#include "simchip_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Commit = SimChipTest;

// Writes each byte as two upper-case hex digits with no separator, so {0x0A, 0xB1} becomes "0AB1".
// This is the text form commitFirmware parses from the bootinfo and imageinfo fields.
std::string hexOf(const Bytes& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

// Sets only the action and index; path, imageinfo and bootinfo keep their defaults until a test
// fills them in.
CommitEvent event(const std::string& action, int index = 0)
{
    CommitEvent e;
    e.action = action;
    e.index = index;
    return e;
}

// Turns the record's fixed byte array into a Bytes vector so it can be hex-encoded or compared
// with a flash read.
Bytes entryBytes(const sim::ImageRecord& r)
{
    const auto a = r.toBytes();
    return Bytes(a.begin(), a.end());
}

// Seven events go in one batch. A refused event does not stop the batch, so every event gets a
// result with its action echoed back. The tests after this one show that malformed text is
// different and ends the batch.
TEST_F(Commit, MixedBatch)
{
    chip->setImageEntry(2, storedImage(0x01020000, 0x800, "two"));
    const QString fw = writeFile("app.bin", afterBuildImage(0x01004000, 3000, "added"));
    const sim::ImageRecord updated = storedImage(0x01030000, 0x900, "upd");

    std::vector<CommitEvent> events;
    CommitEvent add = event("add");
    add.path = fw.toStdString();
    events.push_back(add);
    events.push_back(event("delete", 2));
    events.push_back(event("Delete", 1));  // names are compared exactly
    CommitEvent update = event("update", 3);
    // The 40-byte record becomes 80 hex characters, the length the update event accepts.
    update.imageinfo = hexOf(entryBytes(updated));
    events.push_back(update);
    CommitEvent missing = event("add");
    missing.path = dir.filePath("none.bin").toStdString();
    events.push_back(missing);
    events.push_back(event("getimg"));
    CommitEvent startup = event("startup");
    const auto boot = storedImage(0x01004000, 0xB88).boot.toBytes();
    startup.bootinfo = hexOf(Bytes(boot.begin(), boot.end()));
    events.push_back(startup);

    std::vector<CommitEvent> results;
    // The add event downloads a file, and the download prints its progress to stdout; that output
    // is captured and dropped here.
    testing::internal::CaptureStdout();
    // The return is 0 although two events fail, because per-event failures show up only in each
    // result's flag.
    ASSERT_EQ(cmd.commitFirmware(results, events), 0) << log.all();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(results.size(), events.size());
    // In order: add, delete 2, "Delete" (refused as an unknown action), update 3, add of a missing
    // file (refused), getimg, startup.
    const bool expected[] = {true, true, false, true, false, true, true};
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].result, expected[i]);
        EXPECT_EQ(results[i].action, events[i].action);
    }
    EXPECT_TRUE(log.hasError("invalid action type"));
    EXPECT_TRUE(log.hasError("invalid input file path" + missing.path));
    EXPECT_TRUE(log.has("path is " + add.path, google::GLOG_INFO));

    // The table as "getimg" saw it: the added image at 0 and the update at 3.
    const ChipImage& seen = results[5].chipimg;
    // Entry 2 was deleted before getimg ran, so only the added entry 0 and the updated entry 3 are
    // left.
    ASSERT_EQ(seen.images.size(), 2u);
    EXPECT_EQ(seen.images[0].index, 0);
    EXPECT_EQ(seen.images[0].comments, "added");
    EXPECT_EQ(seen.images[1].index, 3);
    EXPECT_EQ(static_cast<uint32_t>(seen.images[1].load_addr), 0x01030000u);

    // Update 3 wrote exactly the 40 bytes at flash start + 184.
    EXPECT_EQ(chip->readFlash(0x01000000 + 184, 40), entryBytes(updated));
    EXPECT_FALSE(chip->imageEntry(2).inUse());
    // The startup event started that image.
    EXPECT_EQ(chip->mode(), sim::Chip::Mode::Application);
    EXPECT_EQ(hexOf(chip->lastRunRequest()), startup.bootinfo);
    // 300 ms after each event that ran, none after the two refused at once.
    EXPECT_EQ(virtualMs, 5u * 300);
}

// Each case puts a bad text between a good getimg and a delete. The batch must return -1 at the
// bad event and never reach the delete.
TEST_F(Commit, MalformedTextsEndTheBatchWithoutTouchingTheChip)
{
    struct Case {
        const char* name;
        CommitEvent bad;
        const char* message;
    };
    auto startup = [](const std::string& text) {
        CommitEvent e = event("startup");
        e.bootinfo = text;
        return e;
    };
    auto update = [](const std::string& text) {
        CommitEvent e = event("update", 3);
        e.imageinfo = text;
        return e;
    };
    // The valid lengths are 48 hex characters for bootinfo and 80 for imageinfo; the cases miss by
    // length or by one non-hex character.
    const std::string boot48(48, 'A');
    const std::string entry80(80, 'A');
    // "0x" plus entry80.substr(2) keeps the length at 80, so only the hex check can refuse that
    // case.
    const Case cases[] = {
        {"bootinfo of 46", startup(std::string(46, 'A')), "invalid input bootinfo lenth"},
        {"bootinfo of 50", startup(std::string(50, 'A')), "invalid input bootinfo lenth"},
        {"bootinfo not hex", startup(boot48.substr(0, 47) + "G"), "invalid input bootinfo: not hexadecimal"},
        {"imageinfo of 78", update(std::string(78, 'A')), "invalid input imageinfo lenth"},
        {"imageinfo not hex", update("0x" + entry80.substr(2)), "invalid input imageinfo: not hexadecimal"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Clearing the request log makes the count at the end of the loop see only this case's
        // traffic.
        chip->clearRequests();
        std::vector<CommitEvent> results;
        // If the batch went on past the bad event, the trailing delete 0 would send a second
        // request.
        const std::vector<CommitEvent> events = {event("getimg"), k.bad, event("delete", 0)};
        EXPECT_EQ(cmd.commitFirmware(results, events), -1);
        EXPECT_TRUE(log.hasError(k.message)) << log.all();
        ASSERT_EQ(results.size(), 1u);  // the event before stays; the bad one and the rest are not appended
        EXPECT_TRUE(results[0].result);
        // Only the table read of "getimg" reached the chip.
        ASSERT_EQ(chip->requests().size(), 1u);
        // This single request is the table read that getimg sends; the download tests show the
        // same read as a system-config frame whose first payload byte is 0x00.
        EXPECT_EQ(chip->requests()[0].payload[0], 0x00);
    }
    // No startup text was accepted, so the chip never left ROM mode.
    EXPECT_EQ(chip->mode(), sim::Chip::Mode::Rom);
}

// A bad index fails only its own event, unlike malformed text: the batch returns 0 and both events
// report failure.
TEST_F(Commit, IndexesOutsideTheTableAreRefused)
{
    for (int index : {-1, 10, 1000}) {
        SCOPED_TRACE(index);
        CommitEvent update = event("update", index);
        // Eighty '0' characters form a well-formed record text, so only the index can cause the
        // refusal.
        update.imageinfo = std::string(80, '0');
        std::vector<CommitEvent> results;
        // -1, 10 and 1000 all lie outside a table that holds ten entries (0 to 9), and none of
        // them reaches the chip.
        ASSERT_EQ(cmd.commitFirmware(results, {update, event("delete", index)}), 0);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_FALSE(results[0].result);
        EXPECT_FALSE(results[1].result);
    }
    EXPECT_TRUE(chip->requests().empty());
}

TEST_F(Commit, NoLinkAndEmptyList)
{
    std::vector<CommitEvent> results;
    // An empty event list with a working link is a success with nothing to do.
    EXPECT_EQ(cmd.commitFirmware(results, {}), 0);
    Command bare;
    // A Command with no connection set refuses the whole batch with -1, appends no result and logs
    // "connect null". operateOTP behaves the same way below.
    EXPECT_EQ(bare.commitFirmware(results, {event("getimg")}), -1);
    EXPECT_TRUE(results.empty());
    std::vector<OTPInfo> otp;
    OTPInfo read;
    read.operation = 1;
    read.size = 4;
    EXPECT_EQ(bare.operateOTP(otp, {read}), -1);
    EXPECT_TRUE(otp.empty());
    EXPECT_TRUE(log.has("connect null", google::GLOG_INFO));
}

using Otp = SimChipTest;

// Operation codes as used here: 0 writes, 1 reads, 2 erases, and 7 is not one of them. The items
// run in order, so later reads see earlier writes and erases.
TEST_F(Otp, Batch)
{
    // Filling the OTP with 0xFF gives erased bytes a known value for the later read.
    std::fill(chip->otp().begin(), chip->otp().end(), 0xFF);
    chip->otp()[0x200] = 0x0A;
    chip->otp()[0x201] = 0xB1;
    chip->otp()[0x202] = 0x00;
    const std::vector<OTPInfo> requests = {
        otpItem(0, 0x10, 4, "DEADBEEF"),
        otpItem(1, 0x10, 4),
        otpItem(1, 0x200, 3),
        otpItem(1, 0, 2000),
        otpItem(2, 0x10, 2),
        otpItem(1, 0x10, 4),
        otpItem(7, 0x55, 9, "0102"),
    };
    std::vector<OTPInfo> results;
    ASSERT_EQ(cmd.operateOTP(results, requests), 0);
    ASSERT_EQ(results.size(), requests.size());
    EXPECT_TRUE(results[0].status);
    EXPECT_EQ(results[1].readValue, "DEADBEEF");
    EXPECT_TRUE(results[1].status);
    EXPECT_EQ(results[2].readValue, "0AB100");
    EXPECT_TRUE(log.has("OTP read data:0A:B1:00", google::GLOG_INFO)) << log.all();
    EXPECT_TRUE(log.hasError("OTP read  size:3"));
    EXPECT_TRUE(results[3].status);
    EXPECT_EQ(results[3].size, 1024);
    EXPECT_EQ(results[3].readValue.size(), 2048u);
    EXPECT_TRUE(results[4].status);
    // The erase of 2 bytes at 0x10 set DE AD back to FF, and the read after it shows "FFFFBEEF".
    EXPECT_EQ(results[5].readValue, "FFFFBEEF");
    // An item with an unknown operation comes back exactly as it was sent.
    EXPECT_EQ(results[6], requests[6]);

    // The 2000-byte read went out as 1024.
    bool sawClamped = false;
    // A read request's payload is the operation byte, a 32-bit address and then a little-endian
    // 16-bit count at offsets 5 and 6.
    for (const sim::Frame& f : chip->requests())
        if (f.code == sim::kOtp && f.payload[0] == 1 && (f.payload[5] | (f.payload[6] << 8)) == 1024)
            sawClamped = true;
    EXPECT_TRUE(sawClamped);
    // OTP items add no wait to the virtual clock, unlike commit events, which each add 300 ms.
    EXPECT_EQ(virtualMs, 0u);
}

// Every item fails a check on the host side: the data text is too short, the count exceeds 1024,
// the range runs past or starts beyond 16-bit addressing, the text is not hex, the count is
// negative, or the erase count does not fit 16 bits.
TEST_F(Otp, RefusedItemsNeverReachTheChip)
{
    std::fill(chip->otp().begin(), chip->otp().end(), 0xFF);
    const std::vector<OTPInfo> requests = {
        otpItem(0, 0x10, 5, "01020304"),                     // one byte more than the text supplies
        otpItem(0, 0x10, 1025, std::string(2050, '0')),      // beyond one frame
        otpItem(0, 0xFFFE, 4, "01020304"),                   // would wrap the 16-bit address
        otpItem(0, 0x1FFFE, 2, "0102"),                      // address beyond 16 bits
        otpItem(0, 0x10, 2, "01G2"),                         // not hexadecimal
        otpItem(0, 0x10, -1, "0102"),
        otpItem(1, 0xFFFF, 2),
        otpItem(1, 0x10000, 1),
        otpItem(2, 0x10, 0x10000),                           // count beyond its 16-bit field
    };
    std::vector<OTPInfo> results;
    // Refused items still return 0 for the batch; each refusal shows up only in its own status.
    ASSERT_EQ(cmd.operateOTP(results, requests), 0);
    ASSERT_EQ(results.size(), requests.size());
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(results[i].status);
        EXPECT_EQ(results[i].readValue, "");
    }
    EXPECT_EQ(chip->requestCount(sim::kOtp), 0u);
    // The OTP contents still all read 0xFF, which shows that none of the refused writes or erases
    // took effect.
    EXPECT_EQ(chip->otp(), std::vector<uint8_t>(chip->otp().size(), 0xFF));
}

// With a wrong-status fault on OTP requests, each of the write, read and erase fails separately.
// The batch still returns 0 and leaves the failed read's value empty.
TEST_F(Otp, ChipRefusalsAreItemFailures)
{
    chip->addFault({sim::kOtp, 0, sim::FaultKind::WrongStatus, 0});
    std::vector<OTPInfo> results;
    ASSERT_EQ(cmd.operateOTP(results, {otpItem(0, 5, 2, "0102"), otpItem(1, 5, 2), otpItem(2, 5, 2)}), 0);
    ASSERT_EQ(results.size(), 3u);
    for (const OTPInfo& r : results)
        EXPECT_FALSE(r.status);
    EXPECT_TRUE(log.has("OTP write failed! startaddr:5 size:2", google::GLOG_INFO)) << log.all();
    EXPECT_TRUE(log.has("OTP read failed! startaddr:5 size:2", google::GLOG_INFO));
    EXPECT_TRUE(log.hasError("OTP Erases Failed!"));
    EXPECT_EQ(results[1].readValue, "");
}

// This fixture wires a Command straight to a recording transport with no simulated chip, so each
// answerOk queues the reply for the next request.
class OtpWire : public ::testing::Test
{
protected:
    void SetUp() override { cmd.setConnection(&link); }
    RecordingTransport link;
    Command cmd;
    LogCapture log;
};

TEST_F(OtpWire, RequestBytes)
{
    link.answerOk(Bytes(9, 0));
    unsigned char data[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(cmd.OTPWrite(0x1234, 4, data), 1);
    ASSERT_EQ(link.sent.size(), 1u);
    // Header: magic 5A 56, code 0x0031, and little-endian length 0x000B = 11 (1 operation + 4
    // address + 2 count + 4 data). The last two bytes, the sum, are left out of the payload
    // compare.
    EXPECT_EQ(hexText(Bytes(link.sent[0].begin(), link.sent[0].begin() + 6)), "5A 56 31 00 0B 00");
    EXPECT_EQ(hexText(Bytes(link.sent[0].begin() + 6, link.sent[0].end() - 2)), "00 34 12 00 00 04 00 11 22 33 44");

    // Erase keeps its 32-bit address.
    link.answerOk();
    // The erase payload is operation 02, the address 0x12345678 in little-endian order, and count
    // 0x0020.
    EXPECT_EQ(cmd.OTPErase(0x12345678, 0x20), 1);
    EXPECT_EQ(hexText(Bytes(link.sent[1].begin() + 6, link.sent[1].end() - 2)), "02 78 56 34 12 20 00");

    // A read reply: status, four bytes not examined, u16 count, data.
    link.answerOk(hexBytes("99 99 99 99 03 00 0A B1 00"));
    unsigned char out[8] = {0};
    // n works both ways: it carries the size asked for and comes back with the count the chip
    // reported. Asking for 2000 sends a count of 00 04, which is 1024.
    unsigned int n = 2000;
    EXPECT_EQ(cmd.OTPRead(0x20, n, out), 1);
    EXPECT_EQ(hexText(Bytes(link.sent[2].begin() + 6, link.sent[2].end() - 2)), "01 20 00 00 00 00 04");
    // The reply announced 3 bytes, so n becomes 3, and out[3] keeps its earlier zero.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(hexText(Bytes(out, out + 4)), "0A B1 00 00");

    // A count above what was asked (or above 1024) is refused, nothing copied.
    link.answerOk(hexBytes("00 00 00 00 05 00 01 02 03 04 05"));
    unsigned char small[4] = {0};
    n = 4;
    // The reply's count of 5 is more than the 4 asked for. The read returns 0, logs the size, and
    // copies nothing into small.
    EXPECT_EQ(cmd.OTPRead(0, n, small), 0);
    EXPECT_TRUE(log.hasError("OTP read size invalid size:5"));
    EXPECT_EQ(hexText(Bytes(small, small + 4)), "00 00 00 00");
}

}
