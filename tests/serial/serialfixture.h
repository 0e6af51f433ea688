/*
 * Sets up CUsart over a SimLine in virtual time, so serial tests run with no real port and no real
 * waiting. SetUp hands ownership of the line to the CUsart, keeps a raw pointer to it, and gives
 * the CUsart a lister that names whatever ports the line holds at each call. Tests attach chips
 * with addChip, which wires a chip to a port name and selects its product type, and then call
 * connectWithReset or the CUsart directly. The sleeper records every pause in the same clock that
 * the line advances, and the work folder is the current directory for stub files.
 */
#ifndef TARVEX_TESTS_SERIAL_SERIALFIXTURE_H
#define TARVEX_TESTS_SERIAL_SERIALFIXTURE_H

// CUsart on the virtual-time line, a chip per port, a working directory with
// the chip folders for DFU stubs, and the log.

#include "simline.h"
#include "testfiles.h"

#include "linktestutil.h"

#include "serial/usart.h"
#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"
#include "fileoperate/imagerecords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class SerialTest : public ::testing::Test
{
protected:
    static constexpr int BAUD = 115200;
    static constexpr unsigned int STUB_RUN = testfiles::STUB_RUN;

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // `line` stays valid only while `usart` owns the line.
        auto ownedLine = std::make_unique<SimLine>(clock);
        line = ownedLine.get();
        lister = std::make_shared<SimLister>();
        // The lister reads the line's ports at each call, so ports added after SetUp are listed
        // too.
        lister->list = [this] {
            QStringList names;
            for (auto& p : line->ports())
                names << p.first;
            return names;
        };
        usart = std::make_unique<CUsart>(std::move(ownedLine), lister);
    }
    // `usart` is reset before `chips` is destroyed, so the line it owns never outlives the chips
    // its ports point to.
    void TearDown() override { usart.reset(); }

    // A chip of `productType` behind port `name`; the product type is selected too.
    sim::Chip& addChip(int productType, const QString& name = "ttySIM0")
    {
        chips.push_back(std::make_unique<sim::Chip>(productType));
        // Requests are recorded so that count() and the tests' frame checks have data.
        chips.back()->recordRequests(true);
        line->port(name).chip = chips.back().get();
        chipInfo::m_productType = static_cast<uint32_t>(productType);
        return *chips.back();
    }

    int connectWithReset(const QString& name = "ttySIM0")
    {
        return usart->connectWithReset(name, BAUD, 0, 8, 1, 0);
    }

    static Bytes stubImage() { return testfiles::stubImage(); }

    // Any product type other than these two falls to the TARVEX2 stub path.
    static const char* stubPath(int productType)
    {
        switch (productType) {
        case CHIP_ZENTA:
            return "zentaconfig/dfu_jlink_down_uart.bin";
        case CHIP_TARVEX2BT:
            return "tarvex2btconfig/tarvex2bt_dfu_uart.bin";
        default:
            return "tarvex2config/dfu_uart_tarvex2.bin";
        }
    }

    static void writeFile(const QString& path, const Bytes& content) { testfiles::writeFile(path, content); }
    static Bytes readFile(const QString& path) { return testfiles::readFile(path); }

    // Frames of one code the chip parsed.
    static unsigned int count(const sim::Chip& chip, uint16_t code) { return chip.requestCount(code); }

    VirtualClock clock;
    // Each sleep is recorded and advances `now` by the same amount, so the link's pauses cost no
    // real time.
    ScopedSleeper sleeper{[this](unsigned int ms) {
        clock.sleeps.push_back(ms);
        clock.now += ms;
    }};
    testfiles::WorkFolder work;
    SimLine* line = nullptr;
    std::shared_ptr<SimLister> lister;
    std::unique_ptr<CUsart> usart;
    std::vector<std::unique_ptr<sim::Chip>> chips;
    LogCapture log;
};

#endif
