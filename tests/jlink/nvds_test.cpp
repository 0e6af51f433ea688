// NVDS batches over the probe: the exact 0x28 payloads through the mailbox,
// the key load before every item, the probe-only refusals, and the same batch
// giving the same results over the serial link.
#include "jlinkfixture.h"

#include "nvdsitems.h"
#include "simline.h"

#include "serial/usart.h"

namespace {

// The last sector of the chip's flash.
unsigned int nvdsArea(const sim::Chip& chip)
{
    // The area starts one 0x1000 sector below the end of flash. For example, a base of 0x30000000
    // and a size of 0x80000 give 0x3007F000.
    return chip.profile()->flashBase + chip.profile()->flashSize - 0x1000;
}

std::vector<Bytes> payloadsOf(const sim::Chip& chip, uint16_t code)
{
    std::vector<Bytes> out;
    for (const sim::Frame& f : chip.requests())
        if (f.code == code)
            out.push_back(f.payload);
    return out;
}

std::vector<uint16_t> codesOf(const sim::Chip& chip)
{
    std::vector<uint16_t> out;
    for (const sim::Frame& f : chip.requests())
        out.push_back(f.code);
    return out;
}

// One batch with every case the item rules have, and what it must send and give.
struct BatchCase {
    NVDSInfo in;
    const char* sent;  // 0x28 payload; null = nothing sent
    bool status;
    int size;
    std::string value;
};

std::vector<BatchCase> batchTable(unsigned int area)
{
    // Operation 7 is not one the batch knows. Its status is set to true so the test can show that
    // it comes back unchanged with nothing sent.
    NVDSInfo odd = item(7, 9, 3, "abc");
    odd.__set_status(true);
    // A write payload is the operation byte, then the tag and the size as little-endian 16-bit
    // words, then size bytes parsed from the hex text. 0A1b fills 0A 1B, size 4 pads with zeros,
    // ABC keeps only AB, the non-hex zz gives 00, and size 1025 sends nothing and fails. Reads
    // return upper-case hex, and the read after the erase returns size 0 with an empty value.
    return {
        {config(area), nullptr, true, 0, ""},
        {item(nvds::OP_WRITE, 0x10, 2, "0A1b"), "00 10 00 02 00 0A 1B", true, 2, "0A1b"},
        {item(nvds::OP_WRITE, 0x11, 4, "0A1b"), "00 11 00 04 00 0A 1B 00 00", true, 4, "0A1b"},
        {item(nvds::OP_WRITE, 0x12, 1, "ABC"), "00 12 00 01 00 AB", true, 1, "ABC"},
        {item(nvds::OP_WRITE, 0x13, 1, "zz"), "00 13 00 01 00 00", true, 1, "zz"},
        {item(nvds::OP_WRITE, 0x14, 3, "01abff"), "00 14 00 03 00 01 AB FF", true, 3, "01abff"},
        {item(nvds::OP_WRITE, 0x15, 1025, "00"), nullptr, false, 1025, "00"},
        {item(nvds::OP_READ, 0x14, 0, "old"), "01 14 00 00 04", true, 3, "01ABFF"},
        {item(nvds::OP_ERASE, 0x10), "02 10 00", true, 0, ""},
        {item(nvds::OP_READ, 0x10, 0, "gone"), "01 10 00 00 04", true, 0, ""},
        {odd, nullptr, true, 3, "abc"},
    };
}

class ProbeNvds : public JLinkTest, public ::testing::WithParamInterface<FamilyRow>
{
};

TEST_P(ProbeNvds, ItemsSendTheirPayloadsWithAKeyLoadBeforeEach)
{
    const FamilyRow& row = GetParam();
    startLink(row);
    sim::Chip& chip = *simprobe::chip();
    const std::vector<BatchCase> table = batchTable(nvdsArea(chip));
    std::vector<NVDSInfo> items;
    for (const BatchCase& c : table)
        items.push_back(c.in);
    // Cleared so that only the batch's requests are counted, not those from connecting and
    // starting the stub.
    chip.clearRequests();

    std::vector<NVDSInfo> results;
    ASSERT_EQ(agency->jlinkNVDS(results, items), 0) << log.all();
    EXPECT_TRUE(log.has("jlink nvds", google::GLOG_INFO));
    ASSERT_EQ(results.size(), table.size());
    std::vector<Bytes> expected;
    for (size_t i = 0; i < table.size(); ++i) {
        const BatchCase& c = table[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].status, c.status);
        EXPECT_EQ(results[i].size, c.size);
        EXPECT_EQ(results[i].value, c.value);
        EXPECT_EQ(results[i].tagID, c.in.tagID);
        if (c.sent)
            expected.push_back(hexBytes(c.sent));
    }
    EXPECT_EQ(results.back(), table.back().in) << "an unknown operation comes back unchanged";

    std::vector<Bytes> nvdsPayloads = payloadsOf(chip, sim::kNvds);
    ASSERT_FALSE(nvdsPayloads.empty());
    // The configuration payload is checked only by its first byte, 3, then dropped so the
    // remaining payloads line up with the table.
    EXPECT_EQ(nvdsPayloads[0][0], 3) << "the configuration first";
    nvdsPayloads.erase(nvdsPayloads.begin());
    EXPECT_EQ(nvdsPayloads, expected);

    // The eFuse mode is read before every item, the unknown operation included; Zenta reads nothing.
    const bool keyLoad = row.type != CHIP_ZENTA;
    // The table's eleven items give eleven eFuse reads for every family except Zenta, counting the
    // configuration and the unknown operation.
    EXPECT_EQ(chip.requestCount(sim::kEfuse), keyLoad ? table.size() : 0u);
    if (keyLoad) {
        const std::vector<uint16_t> codes = codesOf(chip);
        // Each NVDS request must directly follow an eFuse request. The unknown operation sends
        // nothing, so its eFuse read is the last request of the batch.
        for (size_t i = 0; i + 1 < codes.size(); ++i) {
            if (codes[i + 1] == sim::kNvds) {
                EXPECT_EQ(codes[i], sim::kEfuse) << i;
            }
        }
        EXPECT_EQ(codes.back(), sim::kEfuse) << "the unknown operation follows its key load";
    }
}

TEST_P(ProbeNvds, FailedConfigurationEndsTheBatch)
{
    startLink(GetParam());
    sim::Chip& chip = *simprobe::chip();
    // The first NVDS request, the configuration, answers with a wrong status.
    chip.addFault({sim::kNvds, 1, sim::FaultKind::WrongStatus, 0});
    chip.clearRequests();
    std::vector<NVDSInfo> results;
    EXPECT_EQ(agency->jlinkNVDS(results, {config(nvdsArea(chip), 4096, 42), item(nvds::OP_WRITE, 1, 1, "01")}), -1);
    ASSERT_EQ(results.size(), 1u);
    // The failed configuration is reported with tag 65535, while the log names the tag passed to
    // config, 42.
    EXPECT_EQ(results[0].tagID, 65535);
    EXPECT_FALSE(results[0].status);
    EXPECT_TRUE(log.hasError("NVDS config failed,tagid:42"));
    EXPECT_EQ(chip.requestCount(sim::kNvds), 1u) << "the write is not run";
}

INSTANTIATE_TEST_SUITE_P(Families, ProbeNvds, ::testing::ValuesIn(FAMILIES), familyName);

TEST_F(JLinkTest, NvdsNeedsAConnectedTarget)
{
    startLink(FAMILIES[0]);
    ASSERT_EQ(agency->disconnect(), 0);
    simprobe::chip()->clearRequests();
    NVDSInfo earlier = item(nvds::OP_READ, 1);
    std::vector<NVDSInfo> results = {earlier};
    // On a disconnected target the batch returns -1 before sending or logging anything. The result
    // vector keeps its earlier entry, with nothing added.
    EXPECT_EQ(agency->jlinkNVDS(results, {item(nvds::OP_ERASE, 1)}), -1);
    EXPECT_EQ(results, std::vector<NVDSInfo>{earlier}) << "nothing appended";
    EXPECT_TRUE(simprobe::chip()->requests().empty());
    EXPECT_FALSE(log.contains("jlink nvds"));

    agencyFor(CHIP_NONE);
    // A CHIP_NONE agency refuses even an empty batch.
    EXPECT_EQ(agency->jlinkNVDS(results, {}), -1) << "the generic object is never connected";
}

TEST_F(JLinkTest, NvdsKeyLoadRunsBeforeEveryItemAndItsFailureStopsTheBatch)
{
    startLink(FAMILIES[0]);
    sim::Chip& chip = *simprobe::chip();
    const unsigned int area = nvdsArea(chip);
    chip.efuse()[0x152] = 1;  // secure

    std::vector<NVDSInfo> results;
    ASSERT_EQ(agency->jlinkNVDS(results, {config(area), item(nvds::OP_WRITE, 5, 1, "AA"), item(9, 1)}), 0)
        << log.all();
    // Three items, counting the unknown operation 9, give three key loads.
    EXPECT_EQ(chip.keyLoads(), 3u);

    // The second key load cannot read the mode: the first item stays, the second is neither run nor appended.
    chip.clearRequests();
    // The second eFuse request fails. The erase of tag 5 has already run and is appended, the
    // write of tag 6 is neither sent nor appended, and the batch returns -1.
    chip.addFault({sim::kEfuse, 2, sim::FaultKind::WrongStatus, 0});
    results.clear();
    EXPECT_EQ(agency->jlinkNVDS(results, {item(nvds::OP_ERASE, 5), item(nvds::OP_WRITE, 6, 1, "BB")}), -1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tagID, 5);
    EXPECT_TRUE(log.hasError("NVDS fetch_Data_key failed"));
    EXPECT_EQ(payloadsOf(chip, sim::kNvds), std::vector<Bytes>{hexBytes("02 05 00")});
}

TEST_F(JLinkTest, SameBatchGivesTheSameResultsOverSerialAndProbe)
{
    // Serial: a Tarvex answering in its ROM on a virtual line.
    VirtualClock clock;
    // This sleeper advances both the serial line's virtual clock and the fixture's counter.
    ScopedSleeper both{[this, &clock](unsigned int ms) {
        clock.now += ms;
        virtualMs += ms;
    }};
    sim::Chip serialChip(CHIP_TARVEX);
    serialChip.recordRequests(true);
    auto ownedLine = std::make_unique<SimLine>(clock);
    ownedLine->port("ttySIM0").chip = &serialChip;
    chipInfo::m_productType = CHIP_TARVEX;
    auto lister = std::make_shared<SimLister>();
    lister->list = [] { return QStringList{"ttySIM0"}; };
    // CUsart takes ownership of the line, and the lister offers only ttySIM0.
    CUsart usart(std::move(ownedLine), lister);
    ASSERT_EQ(usart.connect("ttySIM0", 115200, 0, 8, 1, 0), 0);

    std::vector<NVDSInfo> items;
    for (const BatchCase& c : batchTable(nvdsArea(serialChip)))
        items.push_back(c.in);
    std::vector<NVDSInfo> overSerial;
    ASSERT_EQ(usart.usartNVDS(overSerial, items), 0) << log.all();

    // The probe run follows, also on a Tarvex, so both links face the same family.
    startLink(FAMILIES[0]);
    sim::Chip& probeChip = *simprobe::chip();
    probeChip.clearRequests();
    std::vector<NVDSInfo> overProbe;
    ASSERT_EQ(agency->jlinkNVDS(overProbe, items), 0) << log.all();

    // The results, the NVDS payloads sent and the resulting NVDS stores must all match. The store
    // being non-empty shows that the writes landed.
    EXPECT_EQ(overProbe, overSerial);
    EXPECT_EQ(payloadsOf(probeChip, sim::kNvds), payloadsOf(serialChip, sim::kNvds));
    EXPECT_EQ(probeChip.nvds(), serialChip.nvds());
    EXPECT_FALSE(probeChip.nvds().empty());
}

}  // namespace
