// NVDS batches over the serial link against the simulated chip.
#include "serialfixture.h"

#include "nvdsitems.h"

namespace {

// Each test starts with one chip connected by plain connect, so no reset, handshake or recovery
// frames come before the batch.
class NvdsTest : public SerialTest
{
protected:
    void SetUp() override
    {
        SerialTest::SetUp();
        chip = &addChip(CHIP_TARVEX);
        ASSERT_EQ(usart->connect("ttySIM0", BAUD, 0, 8, 1, 0), 0);
    }
    // Payloads of the NVDS writes that reached the chip.
    std::vector<Bytes> writesSeen() const
    {
        std::vector<Bytes> out;
        // Only NVDS frames whose first payload byte is 0 are counted as writes; every other NVDS
        // frame in the batch is left out.
        for (const sim::Frame& f : chip->requests())
            if (f.code == sim::kNvds && f.payload[0] == 0)
                out.push_back(f.payload);
        return out;
    }
    // The flash area handed to config(). AREA + 0x800, used in FailuresAndPassThrough, is refused.
    static constexpr unsigned int AREA = 0x010FF000;
    sim::Chip* chip = nullptr;
};

TEST_F(NvdsTest, ConfigWriteReadOfOneTag)
{
    std::vector<NVDSInfo> results;
    // The batch yields one result per item, and the config item counts as one of them.
    ASSERT_EQ(usart->usartNVDS(results, {config(AREA), item(nvds::OP_WRITE, 0x0102, 3, "0aFf10"),
                                         item(nvds::OP_READ, 0x0102)}),
              0);
    ASSERT_EQ(results.size(), 3u);
    for (const NVDSInfo& r : results)
        EXPECT_TRUE(r.status);
    // The value comes back as upper-case hex even though it was written in mixed case; size is
    // given in bytes.
    EXPECT_EQ(results[2].value, "0AFF10");
    EXPECT_EQ(results[2].size, 3);
    // The write payload is 5 bytes ahead of the data, followed by the three data bytes.
    EXPECT_EQ(writesSeen(), (std::vector<Bytes>{hexBytes("00 02 01 03 00 0A FF 10")}));
    EXPECT_EQ(chip->nvds().at(0x0102), hexBytes("0A FF 10"));
}

TEST_F(NvdsTest, WriteItemsTable)
{
    struct Case {
        const char* name;
        int size;
        std::string value;
        bool status;
        // A null `sent` marks either a refused item, which sends no frame, or the 1024-byte case,
        // which is checked by length only.
        const char* sent;  // data bytes that reached the chip, nullptr = no frame
    } cases[] = {
        {"both cases count", 2, "0aFf", true, "0A FF"},
        {"odd last digit ignored", 2, "0A1b7", true, "0A 1B"},
        {"size beyond the text sends zeros", 4, "0A1b", true, "0A 1B 00 00"},
        {"size below the text sends a prefix", 1, "ABCD", true, "AB"},
        {"no hex digit counts as 0", 1, "zz", true, "00"},
        {"1024 bytes fit", 1024, std::string(2048, 'F'), true, nullptr},
        {"1025 bytes do not", 1025, "00", false, nullptr},
        {"2049 digits do not", 1, std::string(2049, '1'), false, nullptr},
    };
    // A failed item still yields a result with status false, so results always has 2 entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip->clearRequests();
        std::vector<NVDSInfo> results;
        ASSERT_EQ(usart->usartNVDS(results, {config(AREA), item(nvds::OP_WRITE, 0x10, c.size, c.value)}), 0);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[1].status, c.status);
        const std::vector<Bytes> seen = writesSeen();
        if (!c.status) {
            EXPECT_TRUE(seen.empty()) << "nothing is sent for an item that does not fit";
        } else if (c.sent) {
            ASSERT_EQ(seen.size(), 1u);
            // The first 5 payload bytes come before the data, so the comparison starts at index 5.
            EXPECT_EQ(Bytes(seen[0].begin() + 5, seen[0].end()), hexBytes(c.sent));
        } else {
            ASSERT_EQ(seen.size(), 1u);
            // 1024 data bytes plus the 5 leading bytes make 1029.
            EXPECT_EQ(seen[0].size(), 5u + 1024u);
        }
    }
}

TEST_F(NvdsTest, FailuresAndPassThrough)
{
    // A configuration the chip refuses ends the batch at that item.
    std::vector<NVDSInfo> results;
    // When the chip refuses the config, the batch stops there: one result, -1 returned, and the
    // write after it never sent.
    EXPECT_EQ(usart->usartNVDS(results, {config(AREA + 0x800, 4096, 42), item(nvds::OP_WRITE, 1, 1, "01")}), -1);
    ASSERT_EQ(results.size(), 1u);
    // The config item reports tag 65535.
    EXPECT_EQ(results[0].tagID, 65535);
    EXPECT_FALSE(results[0].status);
    EXPECT_TRUE(log.hasError("NVDS config failed,tagid:42"));
    EXPECT_TRUE(writesSeen().empty());

    // Failed erase and read do not stop it; an unknown operation comes back untouched.
    results.clear();
    chip->clearRequests();
    // Operation 4 is not one the batch knows. Its result must equal the item as given, including
    // the status set just below.
    NVDSInfo odd = item(4, 9, 3, "abc");
    odd.__set_status(true);
    NVDSInfo readMissing = item(nvds::OP_READ, 0x55, 0, "keep");
    ASSERT_EQ(usart->usartNVDS(results, {config(AREA), item(nvds::OP_ERASE, 0x55), readMissing, odd}), 0);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[1].status);
    EXPECT_TRUE(log.hasError("NVDS_erase invalid"));
    EXPECT_TRUE(results[2].status) << "a tag never written reads empty";
    EXPECT_EQ(results[2].size, 0);
    EXPECT_EQ(results[2].value, "");
    EXPECT_EQ(results[3], odd);
    // Three frames reach the chip: config, erase and read.
    EXPECT_EQ(chip->requests().size(), 3u) << "the unknown operation sent nothing";

    results.clear();
    // An empty batch returns 0 and adds no results.
    EXPECT_EQ(usart->usartNVDS(results, {}), 0);
    EXPECT_TRUE(results.empty());
}

TEST_F(NvdsTest, AReadWithoutAnswerKeepsTheValue)
{
    std::vector<NVDSInfo> results;
    chip->addFault({sim::kNvds, 2, sim::FaultKind::WrongStatus, 0});
    // With this fault the read fails. Status becomes false and size 0, while the value passed in
    // ("old") is kept, not cleared.
    ASSERT_EQ(usart->usartNVDS(results, {config(AREA), item(nvds::OP_READ, 3, 9, "old")}), 0);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].status);
    EXPECT_EQ(results[1].size, 0);
    EXPECT_EQ(results[1].value, "old");
}

}
