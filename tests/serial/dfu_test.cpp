// DFU stub start over the serial link, per family.
#include "serialfixture.h"

#include "chip/profile.h"

namespace {

struct Family {
    uint32_t productType;
    unsigned int idRegister;
    int stubBaud;
    const char* success;
};

const Family FAMILIES[] = {
    {CHIP_TARVEX2, 0x45004, 2000000, "GoToDFU tarvex2 success!"},
    {CHIP_TARVEX2BT, 0x45004, 2000000, "GoToDFU bt success!"},
    {CHIP_ZENTA, 0x204, 921600, "GoToDFU success!"},
};

const unsigned int MEM_PWR_WKUP = 0x4000A488;
const unsigned int MEM_PWR_WKUP_1 = 0x4000A48C;
const unsigned int MEM_PWR_APPLY = 0x4000A490;

// The register frames the chip saw, as (read?, address, value).
struct RegAccess {
    bool read;
    unsigned int address;
    unsigned int value;
    bool operator==(const RegAccess& o) const { return read == o.read && address == o.address && value == o.value; }
};

std::vector<RegAccess> registerAccesses(const sim::Chip& chip)
{
    std::vector<RegAccess> out;
    for (const sim::Frame& f : chip.requests()) {
        if (f.code != sim::kRegister)
            continue;
        const bool read = f.payload[0] == 1;
        out.push_back({read, getLe32(&f.payload[1]), read ? 0u : getLe32(&f.payload[5])});
    }
    return out;
}

TEST_F(SerialTest, StubStartPerFamily)
{
    for (const Family& fam : FAMILIES) {
        SCOPED_TRACE(fam.productType);
        usart->disconnect();
        line->ports().clear();
        sim::Chip& chip = addChip(static_cast<int>(fam.productType));
        const Bytes stub = stubImage();
        writeFile(stubPath(static_cast<int>(fam.productType)), stub);
        QDir("temp").removeRecursively();

        ASSERT_EQ(connectWithReset(), 0) << log.all();
        EXPECT_TRUE(log.contains(fam.success));

        const std::vector<RegAccess> expected = {
            {true, fam.idRegister, 0},
            {false, MEM_PWR_WKUP, 0x2AAAAA},
            {false, MEM_PWR_WKUP_1, 0x220},
            {true, MEM_PWR_APPLY, 0},
            {false, MEM_PWR_APPLY, 1},
        };
        EXPECT_EQ(registerAccesses(chip), expected);

        Bytes ram(stub.size());
        ASSERT_TRUE(chip.readMemory(STUB_RUN, ram.data(), ram.size()));
        EXPECT_EQ(ram, stub);
        EXPECT_EQ(readFile("temp/ram_data.bin"), stub) << "the temp folder is made when missing";

        ASSERT_FALSE(chip.requests().empty());
        const sim::Frame& jump = chip.requests().back();
        EXPECT_EQ(jump.code, sim::kJump);
        EXPECT_EQ(getLe32(jump.payload.data()), STUB_RUN);
        EXPECT_EQ(chip.mode(), sim::Chip::Mode::Stub);

        // Reopened at the stub's rate, which is now the stored one.
        EXPECT_EQ(line->port("ttySIM0").openBauds, (std::vector<int>{BAUD, fam.stubBaud}));
        EXPECT_EQ(usart->baudRate(), fam.stubBaud);
        EXPECT_TRUE(usart->isOpen());
        EXPECT_EQ(clock.countSleeps(500), 1u);
        EXPECT_EQ(clock.countSleeps(2000), 1u);
        clock.sleeps.clear();
    }
}

TEST_F(SerialTest, StubStartRefusals)
{
    struct Case {
        const char* name;
        int chipType;      // the chip on the port
        uint32_t selected; // the product type chosen by the client
        bool writeStub;
        bool corruptReadBack;
        int result;
        const char* error;
        unsigned int ramWrites;
        unsigned int jumps;
    } cases[] = {
        {"TarvexII chip, Zenta selected", CHIP_TARVEX2, CHIP_ZENTA, true, false, -31, "Invalid chip version. 0x0", 0, 0},
        {"missing stub", CHIP_TARVEX2, CHIP_TARVEX2, false, false, -10, "get run addr fail ", 0, 0},
        {"read-back differs", CHIP_TARVEX2, CHIP_TARVEX2, true, true, -1, "ram read back differs from ", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usart->disconnect();
        line->ports().clear();
        QDir("tarvex2config").removeRecursively();
        QDir("zentaconfig").removeRecursively();
        sim::Chip& chip = addChip(c.chipType);
        chipInfo::m_productType = c.selected;
        if (c.writeStub)
            writeFile(stubPath(static_cast<int>(c.selected)), stubImage());
        if (c.corruptReadBack) {
            line->port("ttySIM0").tamper = [](Bytes& reply, uint16_t code) {
                if (code != sim::kRamRead || reply.size() < 20)
                    return;
                std::swap(reply[16], reply[17]);  // two data bytes trade places: the sum stays right
            };
        }
        EXPECT_EQ(connectWithReset(), c.result);
        if (c.error) {
            EXPECT_TRUE(log.hasErrorStarting(c.error)) << log.all();
        }
        if (!c.writeStub) {
            const std::string missing = QDir::currentPath().toStdString() + "/" + stubPath(int(c.selected));
            EXPECT_TRUE(log.hasError("dfu stub file: " + missing)) << log.all();
        }
        EXPECT_EQ(count(chip, sim::kRamWrite), c.ramWrites);
        EXPECT_EQ(count(chip, sim::kJump), c.jumps);
        EXPECT_EQ(chip.mode(), sim::Chip::Mode::Rom);
        EXPECT_TRUE(usart->isOpen()) << "left open for the fall-back probe";
        EXPECT_EQ(usart->baudRate(), BAUD);
        log.lines.clear();
    }
}

TEST_F(SerialTest, AFailedReopenAtTheStubRateClosesThePort)
{
    addChip(CHIP_ZENTA);
    writeFile(stubPath(CHIP_ZENTA), stubImage());
    line->port("ttySIM0").refusedBauds = {921600};
    EXPECT_EQ(connectWithReset(), -1);
    EXPECT_TRUE(log.hasError("reconnect fail"));
    EXPECT_FALSE(usart->isOpen());
}

TEST_F(SerialTest, NoStubStepForTarvexOrNoChip)
{
    for (uint32_t type : {uint32_t(CHIP_TARVEX), uint32_t(CHIP_NO_FAMILY), uint32_t(CHIP_NONE)}) {
        chipInfo::m_productType = type;
        EXPECT_EQ(usart->gotoDFU(), 0);
    }
    EXPECT_TRUE(line->ports().empty() || line->port("ttySIM0").writes.empty());
}

}
