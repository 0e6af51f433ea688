// RTS reset, ROM handshake and recovery.
#include "usart.h"
#include "logtext.h"

#include "link/sleeper.h"

#include <glog/logging.h>

#include <cstring>

using namespace linkFrame;

namespace {
// Sent as the request payload and expected back at ISP_TEXT_OFFSET in the reply.
const char ISP_TEXT[] = "VT714x";
// Leaves out the terminator: 6 bytes, so the request is 2 magic, 2 command, 2 length and 6 text
// bytes, 12 in all, before fillChecksum brings it to HANDSHAKE_FRAME_SIZE.
constexpr int ISP_TEXT_LEN = sizeof(ISP_TEXT) - 1;
// In the reply, the status byte follows the 2 magic, 2 command and 2 length bytes; the echoed text
// starts right after it.
constexpr int ISP_STATUS_OFFSET = 6;
constexpr int ISP_TEXT_OFFSET = 7;
// The ISP reply check may read N + 9 bytes for any N it accepts (N + 1 <= 2000).
constexpr int ISP_CHECK_AREA = MAX_REPLY_PAYLOAD + OVERHEAD + 1;
// The recovery reply is read with STATUS_ONLY into this many bytes.
constexpr unsigned int RECOVERY_REPLY = 9;


// Lowercase hex with no separators; the bytes AB 01 give "ab01".
std::string lowerHex(const QByteArray& b)
{
    return b.toHex().toStdString();
}
}

// Sends CMD_RECOVERY with no payload; any failure from operation becomes -1.
int CUsart::recovery()
{
    LOG(INFO) << "recovery";
    unsigned char reply[RECOVERY_REPLY] = {0};
    if (operation(CMD_RECOVERY, nullptr, 0, reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(ERROR) << "recovery failed!";
        return -1;
    }
    return 0;
}

// Repeats the ISP handshake until an attempt collects more than a request's
// worth of bytes, then judges that attempt alone.
int CUsart::handshake()
{
    QByteArray request;
    request.append(static_cast<char>(MAGIC0));
    request.append(static_cast<char>(MAGIC1));
    request.append(valueToArray(CMD_ISP_HANDSHAKE, 2));
    request.append(valueToArray(ISP_TEXT_LEN, 2));
    request.append(ISP_TEXT, ISP_TEXT_LEN);
    fillChecksum(request, HANDSHAKE_FRAME_SIZE);

    QByteArray received;
    bool answered = false;
    // received is cleared on each attempt, so only the last attempt is judged; one attempt waits
    // at most 50 polls of POLL_MS.
    for (int attempt = 0; attempt < HANDSHAKE_ATTEMPTS && !answered; ++attempt) {
        received.clear();
        m_serialPort->write(request);
        m_serialPort->flush();
        LOG(INFO) << "[sendReq]: " << lowerHex(request);
        // Bounded in bytes and pieces: a port that streams never holds us here.
        for (int piece = 0; piece < HANDSHAKE_MAX_PIECES && received.size() < HANDSHAKE_MAX_BYTES &&
                            m_serialPort->waitForReadyRead(POLL_MS);
             ++piece) {
            const QByteArray bytes = m_serialPort->readAll();
            LOG(INFO) << "[rcvRsp_piece]: " << lowerHex(bytes);
            // Bytes past HANDSHAKE_MAX_BYTES are dropped from the piece, so received never grows
            // beyond 256 bytes.
            received.append(bytes.left(HANDSHAKE_MAX_BYTES - received.size()));
        }
        LOG(INFO) << "[rcvRsp]: " << lowerHex(received);
        // An attempt counts only if it holds more bytes than the request, that is at least
        // HANDSHAKE_REPLY_SIZE.
        answered = received.size() > static_cast<int>(HANDSHAKE_FRAME_SIZE);
    }
    if (!answered) {
        LOG(ERROR) << "invalid port:" << u8(m_portName);
        return -1;
    }

    // The reply is taken to start at the first MAGIC0, MAGIC1 pair; bytes before it are ignored.
    int start = -1;
    for (int i = 0; i + 1 < received.size(); ++i) {
        if (static_cast<unsigned char>(received[i]) == MAGIC0 && static_cast<unsigned char>(received[i + 1]) == MAGIC1) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        LOG(ERROR) << "invalid port data invalid:" << u8(m_portName);
        return -1;
    }
    // Zeroed and sized for the checker's widest read. At most 15 bytes are copied: with 20
    // received and the magic pair at 10, 10 are copied and the rest stay zero.
    unsigned char reply[ISP_CHECK_AREA] = {0};
    const int have = std::min<int>(HANDSHAKE_REPLY_SIZE, received.size() - start);
    std::memcpy(reply, received.constData() + start, static_cast<size_t>(have));
    if (checkISPRspFrameFormat(reply, CMD_ISP_HANDSHAKE) != 0) {
        LOG(ERROR) << "check fail:" << u8(m_portName);
        return -1;
    }
    if (reply[ISP_STATUS_OFFSET] != STATUS_OK) {
        LOG(ERROR) << "rsp fail:" << u8(m_portName);
        return -1;
    }
    if (std::memcmp(reply + ISP_TEXT_OFFSET, ISP_TEXT, ISP_TEXT_LEN) != 0) {
        LOG(ERROR) << "rsp check fail:" << u8(m_portName);
        return -1;
    }
    return 0;
}

// Open, RTS reset pulse, flush, handshake, wait, recovery, then the family's stub start. The
// result of gotoDFU is passed on, so -31 from a chip ID mismatch reaches the caller.
int CUsart::connectWithReset(QString portName, int baudRate, int parity, int dataBits, int stopBits,
                             int flowControl)
{
    if (openPort(portName, baudRate, parity, dataBits, stopBits, flowControl) != 0) {
        LOG(ERROR) << "open fail:" << u8(portName);
        return -1;
    }
    // RTS drives the chip's reset: asserted holds it, released lets the ROM run.
    if (!m_serialPort->setRequestToSend(true))
        LOG(ERROR) << "RTS to low is error.";
    sleepMs(RTS_PULSE_MS);
    if (!m_serialPort->setRequestToSend(false))
        LOG(ERROR) << "RTS to high is error.";
    sleepMs(RTS_PULSE_MS);
    // Drops whatever the port collected during the reset pulse before the handshake is written.
    m_serialPort->clear();
    // Stored before the handshake so that its logs and a later stub reconnect use this port and
    // these settings.
    storeSettings(portName, baudRate, parity, dataBits, stopBits, flowControl);

    if (handshake() != 0)
        return -1;
    sleepMs(ECHO_TO_RECOVERY_MS);
    if (recovery() != 0)
        return -1;
    return gotoDFU();
}

// Like connectWithReset, but with no RTS pulse and no handshake: it waits, flushes and goes
// straight to recovery and the stub start.
int CUsart::connectWithRecover(QString portName, int baudRate, int parity, int dataBits, int stopBits,
                               int flowControl)
{
    if (openPort(portName, baudRate, parity, dataBits, stopBits, flowControl) != 0) {
        LOG(ERROR) << "open fail:" << u8(portName);
        return -1;
    }
    sleepMs(RTS_PULSE_MS);
    sleepMs(RTS_PULSE_MS);
    m_serialPort->clear();
    storeSettings(portName, baudRate, parity, dataBits, stopBits, flowControl);
    if (recovery() != 0)
        return -1;
    return gotoDFU();
}
