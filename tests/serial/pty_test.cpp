// Real time over a pseudo-terminal: the production serial line against chipsim.
#include "linktestutil.h"
#include "testfiles.h"
#include "chipsimprocess.h"

#include "serial/usart.h"
#include "link/command.h"
#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"
#include "common/lebytes.h"
#include "fileoperate/imagerecords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Parity, data bits, stop bits, flow control as Qt numbers them: none, 8, 1, none.
constexpr int NO_PARITY = 0, DATA8 = 8, ONE_STOP = 1, NO_FLOW = 0;

using testfiles::afterBuildImage;
using testfiles::readFile;
using testfiles::writeFile;

// Flash through the read command itself, in pieces of 1 KB.
Bytes readFlash(Connection& link, unsigned int address, unsigned int size)
{
    // Each request puts the address, advanced by what has been read so far, at byte 1 and the
    // length at byte 5. The data follows 7 bytes of reply header. For 3000 bytes the reads are
    // 1024, 1024 and 952. On a failed operation it returns what was gathered so far, so the
    // caller's comparison sees a shorter vector.
    Bytes out;
    while (out.size() < size) {
        const unsigned int n = std::min(1024u, size - static_cast<unsigned int>(out.size()));
        unsigned char request[7] = {0};
        le::put32(request + 1, address + static_cast<unsigned int>(out.size()));
        le::put16(request + 5, n);
        Bytes reply(7 + n);
        if (link.operation(CMD_FLASH_READ, request, sizeof(request), reply.data(),
                           static_cast<unsigned short>(reply.size())) != 0)
            return out;
        out.insert(out.end(), reply.begin() + 7, reply.end());
    }
    return out;
}

// noise goes out first; chipsim must find the frame after it.
bool answersAt(const QString& path, speed_t rate, const Bytes& noise = {})
{
    // Opens the pty directly, bypassing CUsart. O_NOCTTY keeps it from becoming the test's
    // controlling terminal.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode at the same rate in both directions. The flush then drops bytes left over from
    // earlier sessions.
    cfmakeraw(&t);
    cfsetispeed(&t, rate);
    cfsetospeed(&t, rate);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    Bytes getInfo = noise;
    const Bytes frame = hexBytes("5A 56 01 00 00 00 01 00");
    getInfo.insert(getInfo.end(), frame.begin(), frame.end());
    bool answered = ::write(fd, getInfo.data(), getInfo.size()) == static_cast<ssize_t>(getInfo.size());
    pollfd pf{fd, POLLIN, 0};
    // A 300 ms wait. A stub set to another rate stays silent, so poll times out and the result is
    // false.
    answered = answered && ::poll(&pf, 1, 300) > 0;
    // The reply to that frame, not just any byte.
    unsigned char reply[64] = {0};
    // The reply must be at least 4 bytes and start with the four given bytes; a single read is
    // taken.
    answered = answered && ::read(fd, reply, sizeof(reply)) >= 4 && Bytes(reply, reply + 4) == hexBytes("5A 56 01 00");
    ::close(fd);
    return answered;
}

class PtyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }
    // The fixed pauses of the stub start do not teach anything here.
    ScopedSleeper shortSleeps{[](unsigned int ms) { usleep(std::min(ms, 20u) * 1000); }};
    testfiles::WorkFolder work;
};

TEST_F(PtyTest, TarvexIIStubStartDownloadAndReadBack)
{
    // An empty path means chipsim did not start.
    ChipSim sim({"--family", "4"});
    ASSERT_FALSE(sim.path.isEmpty());
    chipInfo::m_productType = CHIP_TARVEX2;
    chipInfo::setFlashInfo(0x00200000, 1024);

    const Bytes stub = testfiles::stubImage(600);
    // The stub is placed where the TARVEX2 connect reads it from, the same path stubPath gives by
    // default.
    writeFile("tarvex2config/dfu_uart_tarvex2.bin", stub);

    CUsart usart;
    // The connect starts at 115200, but after the stub has started the port runs at 2000000.
    ASSERT_EQ(usart.connectWithReset(sim.path, 115200, NO_PARITY, DATA8, ONE_STOP, NO_FLOW), 0);
    EXPECT_EQ(usart.baudRate(), 2000000);
    // temp/ram_data.bin must hold exactly the stub bytes.
    EXPECT_EQ(readFile("temp/ram_data.bin"), stub);

    Command cmd;
    cmd.setConnection(&usart);
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0) << "the stub answers at its own rate";
    const Bytes image = afterBuildImage(0x00204000, 3000);
    writeFile("app_fw.bin", image);
    ASSERT_EQ(cmd.downloadFirmware(QDir::current().filePath("app_fw.bin")), 0);
    // Only the first 3000 bytes are compared, because the image carries a trailer after the body.
    EXPECT_EQ(readFlash(usart, 0x00204000, 3000), Bytes(image.begin(), image.begin() + 3000));
    cmd.setConnection(nullptr);
    usart.disconnect();

    // The master hears a stub only at the stub's rate.
    EXPECT_FALSE(answersAt(sim.path, B115200));
    EXPECT_TRUE(answersAt(sim.path, B2000000));
    EXPECT_TRUE(answersAt(sim.path, B2000000, {0x00, 0x5A, 0x13})) << "noise before the frame is skipped";
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(PtyTest, SuccessiveRunsSeeOneChip)
{
    // Both chipsim runs are given the same state file.
    const QString state = QDir::current().filePath("chip.state");
    chipInfo::m_productType = CHIP_TARVEX;
    chipInfo::setFlashInfo(0x01000000, 1024);
    const Bytes image = afterBuildImage(0x01004000, 2000);
    writeFile("app_fw.bin", image);
    {
        ChipSim sim({"--family", "0", "--state", state});
        ASSERT_FALSE(sim.path.isEmpty());
        CUsart usart;
        ASSERT_EQ(usart.connectWithReset(sim.path, 115200, NO_PARITY, DATA8, ONE_STOP, NO_FLOW), 0);
        Command cmd;
        cmd.setConnection(&usart);
        ASSERT_EQ(cmd.downloadFirmware(QDir::current().filePath("app_fw.bin")), 0);
        cmd.setConnection(nullptr);
        // Closed and reopened by the host: the chip is still there.
        usart.disconnect();
        // The port is reopened without a reset, so the chip answers getInfo from the state it is
        // already in.
        ASSERT_EQ(usart.connect(sim.path, 115200, NO_PARITY, DATA8, ONE_STOP, NO_FLOW), 0);
        cmd.setConnection(&usart);
        ChipInfo info;
        EXPECT_EQ(cmd.getInfo(info), 0);
        cmd.setConnection(nullptr);
        EXPECT_EQ(sim.stop(), 0);
    }
    // The second process loads the state file, so flash written by the first run reads back
    // unchanged.
    ChipSim again({"--family", "0", "--state", state});
    ASSERT_FALSE(again.path.isEmpty());
    CUsart usart;
    ASSERT_EQ(usart.connectWithReset(again.path, 115200, NO_PARITY, DATA8, ONE_STOP, NO_FLOW), 0);
    Command cmd;
    cmd.setConnection(&usart);
    EXPECT_EQ(readFlash(usart, 0x01004000, 2000), Bytes(image.begin(), image.begin() + 2000));
    cmd.setConnection(nullptr);
    EXPECT_EQ(again.stop(), 0);
}

}
