/*
 * Serial link built on a SerialLine and a PortLister. connect checks the name against the lister,
 * reopens the line, and stores the settings only when the open succeeds. sendReq clears the line
 * and writes one whole frame. receive polls until the bytes gathered form exactly one frame whose
 * magic bytes, length field and checksum hold. The register, RAM and NVDS helpers build requests
 * that go out through this object's own operation. The line is owned by this object; the lister
 * may be shared.
 */
#include "usart.h"
#include "logtext.h"

#include "link/framelogger.h"
#include "link/nvdsbatch.h"
#include "link/registers.h"
#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"
#include "common/lebytes.h"

#include <QDir>

#include <glog/logging.h>

#include <algorithm>
#include <cstring>

using namespace linkFrame;

namespace {
// The RAM read request is this head alone, with no data after it.
constexpr unsigned int RAM_WRITE_HEADER = 6;  // u32 address, u16 n
constexpr unsigned int RAM_READ_DATA = 7;     // status, u32 address, u16 n
// Nothing longer than the largest frame can ever be accepted; keeping more of
// a stream that started wrong only costs memory.
constexpr int RECEIVE_KEEP = LARGE_BUFFER + 1;

}

// Default set-up: Qt's serial port and the lister that watches /dev.
CUsart::CUsart() : CUsart(makeQtSerialLine(), makeQtPortLister()) {}

CUsart::CUsart(std::unique_ptr<SerialLine> line, std::shared_ptr<PortLister> lister)
    : m_serialPort(std::move(line)), m_lister(std::move(lister))
{
}

CUsart::~CUsart()
{
    // A null line is skipped.
    if (m_serialPort && m_serialPort->isOpen())
        m_serialPort->close();
}

int CUsart::openPort(const QString& portName, int baudRate, int parity, int dataBits, int stopBits, int flowControl)
{
    // A listed name, or the path of a terminal device (users of serial tools
    // name ports by path too).
    const bool known = m_lister->availablePorts().contains(portName) ||
                       (QDir::isAbsolutePath(portName) && m_lister->isTerminalDevice(portName));
    // An open port is closed even when the new name is unknown, so a failed connect leaves no port
    // open.
    if (m_serialPort->isOpen()) {
        LOG(INFO) << "close uart: " << u8(portName);
        m_serialPort->close();
    }
    if (!known)
        return -1;
    return m_serialPort->open(portName, baudRate, parity, dataBits, stopBits, flowControl) ? 0 : -1;
}

void CUsart::storeSettings(const QString& portName, int baudRate, int parity, int dataBits, int stopBits,
                           int flowControl)
{
    m_portName = portName;
    m_baudRate = baudRate;
    m_parity = parity;
    m_dataBits = dataBits;
    m_stopBits = stopBits;
    m_flowControl = flowControl;
}

// Settings are stored only after a successful open, so a failed connect keeps the earlier ones.
int CUsart::connect(QString portName, int baudRate, int parity, int dataBits, int stopBits, int flowControl)
{
    if (openPort(portName, baudRate, parity, dataBits, stopBits, flowControl) != 0)
        return -1;
    storeSettings(portName, baudRate, parity, dataBits, stopBits, flowControl);
    return 0;
}

int CUsart::disconnect()
{
    // The stored settings are kept.
    m_serialPort->close();
    return 0;
}

// Appends to names without clearing it first.
int CUsart::getComs(std::vector<std::string>& names)
{
    for (const QString& name : m_lister->availablePorts())
        names.push_back(u8(name));
    return 0;
}

int CUsart::sendReq(unsigned char* frame, unsigned int len)
{
    // The frame limit depends on the chip: LARGE_BUFFER for CHIP_TARVEX2BT, SMALL_BUFFER for
    // others; an oversize frame returns -2, apart from the -1 for a closed port or a failed write.
    if (chipInfo::m_productType == CHIP_TARVEX2BT) {
        if (len > LARGE_BUFFER) {
            LOG(ERROR) << "bt out of range";
            return -2;
        }
    } else if (len > SMALL_BUFFER) {
        LOG(ERROR) << "out of range";
        return -2;
    }
    if (frame == nullptr || !m_serialPort->isOpen()) {
        LOG(ERROR) << "sendReq: port not open";
        return -1;
    }
    logFrame("sendReq: ", frame, len);
    // Drops bytes left waiting in both directions before the new frame goes out, so leftover input
    // is not taken as part of its reply.
    m_serialPort->clear();
    const QByteArray bytes(reinterpret_cast<const char*>(frame), static_cast<int>(len));
    // A frame that did not leave whole was not sent.
    if (m_serialPort->write(bytes) != static_cast<qint64>(len) || !m_serialPort->flush()) {
        LOG(ERROR) << "sendReq: write failed";
        return -1;
    }
    return 0;
}

// Polls up to polls times, each wait up to POLL_MS; on entry *len is the caller's capacity, and on
// success it holds the frame size.
int CUsart::receive(unsigned char* buf, unsigned int* len, int polls)
{
    if (buf == nullptr || len == nullptr || !m_serialPort->isOpen())
        return -1;
    QByteArray data;
    for (int i = 0; i < polls; ++i) {
        if (m_serialPort->waitForReadyRead(POLL_MS)) {
            const QByteArray piece = m_serialPort->readAll();
            // Bytes past RECEIVE_KEEP are dropped; since data never shrinks, a stream that started
            // wrong never passes the check and the call times out.
            if (data.size() < RECEIVE_KEEP)
                data.append(piece.left(RECEIVE_KEEP - data.size()));
        }
        // The gathered bytes must be exactly one frame: any extra bytes fail the check, and
        // polling goes on.
        if (!data.isEmpty() && checkReceiveData(data)) {
            const unsigned int count = static_cast<unsigned int>(data.size());
            // A frame larger than the caller's buffer is an error and is not cut to fit.
            if (count > *len) {
                LOG(ERROR) << "[receiveRsp] reply of " << count << " bytes exceeds the buffer of " << *len;
                return -1;
            }
            std::memcpy(buf, data.constData(), count);
            *len = count;
            logFrame("Read Result: ", buf, count);
            return 0;
        }
    }
    LOG(ERROR) << "[receiveRsp] timeout";
    return -1;
}

int CUsart::receiveRsp(unsigned char* buf, unsigned int* len)
{
    return receive(buf, len, REPLY_POLLS);
}

int CUsart::receiveRsp4ExFlash(unsigned char* buf, unsigned int* len)
{
    return receive(buf, len, LONG_REPLY_POLLS);
}

bool CUsart::checkReceiveData(const QByteArray& data)
{
    const unsigned int count = static_cast<unsigned int>(data.size());
    // At least OVERHEAD plus one byte, and at most 65535 so the size fits the u16 cast below.
    if (count < OVERHEAD + 1 || count > 0xFFFF)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.constData());
    if (p[0] != MAGIC0 || p[1] != MAGIC1)
        return false;
    // The length field must equal count - OVERHEAD, the bytes beyond the fixed overhead.
    if (le::get16(p + OFFSET_LENGTH) != count - OVERHEAD)
        return false;
    return checkChecksum(p, static_cast<unsigned short>(count)) == 0;
}

// Little-endian, count bytes long; positions past the fourth stay zero: value 0x1234 with count 2
// gives 34 12.
QByteArray CUsart::valueToArray(unsigned int value, unsigned int count)
{
    QByteArray out(static_cast<int>(count), '\0');
    for (unsigned int i = 0; i < count && i < 4; ++i)
        out[static_cast<int>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Sums the bytes from index 2 up to totalLen - 2, capped at the frame's size, and appends the low
// 16 bits little-endian. With totalLen 6 and bytes 0x10, 0x20 at 2 and 3, it appends 30 00;
// totalLen 4 or less appends 00 00.
void CUsart::fillChecksum(QByteArray& frame, unsigned short totalLen)
{
    unsigned int sum = 0;
    if (totalLen > 4) {
        const int end = std::min<int>(totalLen - 2, frame.size());
        for (int i = 2; i < end; ++i)
            sum += static_cast<unsigned char>(frame[i]);
    }
    frame.append(valueToArray(sum & 0xFFFF, 2));
}

// Register access goes through the shared senders, with this object as the Connection.
int CUsart::getRegisterValue(unsigned int address, unsigned int* value)
{
    return readRegister(this, address, value);
}

int CUsart::setRegisterValue(unsigned int address, unsigned int value)
{
    return writeRegister(this, address, value);
}

// Writes in pieces of at most RAM_PIECE bytes, each sent to address + done: len = 2 * RAM_PIECE +
// 1 sends three pieces, the last of one byte. A failed piece stops the loop, and pieces already
// sent stay written.
int CUsart::writeRam(unsigned int address, unsigned int len, const unsigned char* data)
{
    if (len == 0)
        return 0;
    if (data == nullptr)
        return -1;
    LOG(INFO) << "write ram";
    unsigned char request[RAM_WRITE_HEADER + RAM_PIECE];
    unsigned char reply[1];
    for (unsigned int done = 0; done < len;) {
        const unsigned int n = std::min(RAM_PIECE, len - done);
        le::put32(request, address + done);
        le::put16(request + 4, n);
        std::memcpy(request + RAM_WRITE_HEADER, data + done, n);
        if (operation(CMD_RAM_WRITE, request, static_cast<unsigned short>(RAM_WRITE_HEADER + n), reply,
                      sizeof(reply)) != 0) {
            LOG(ERROR) << "programFlash failed";
            return -1;
        }
        done += n;
        // The pause follows every piece, the last one included.
        sleepMs(RAM_PIECE_PAUSE_MS);
    }
    return 0;
}

int CUsart::readRam(unsigned int address, unsigned int len, unsigned char* data)
{
    // len 0 returns before data is checked.
    if (len == 0)
        return 0;
    if (data == nullptr)
        return -1;
    LOG(INFO) << "read ram";
    unsigned char request[RAM_WRITE_HEADER];
    unsigned char reply[RAM_READ_DATA + RAM_PIECE];
    for (unsigned int done = 0; done < len;) {
        const unsigned int n = std::min(RAM_PIECE, len - done);
        le::put32(request, address + done);
        le::put16(request + 4, n);
        if (operation(CMD_RAM_READ, request, sizeof(request), reply, static_cast<unsigned short>(RAM_READ_DATA + n)) !=
            0) {
            LOG(ERROR) << "programFlash failed";
            return -1;
        }
        // Reply bytes 5 and 6 hold the count the target returned; a short piece fails the whole
        // read rather than giving a partial one.
        if (le::get16(reply + 5) != n) {
            LOG(ERROR) << "read ram failed";
            return -1;
        }
        // Data starts at byte 7, after the status, the address and the count.
        std::memcpy(data + done, reply + RAM_READ_DATA, n);
        done += n;
        sleepMs(RAM_PIECE_PAUSE_MS);
    }
    return 0;
}

int CUsart::usartNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items)
{
    LOG(INFO) << "usartNVDS";
    // The batch calls back into this object's nvds* methods, which forward to the shared nvdsCmd*
    // senders.
    NvdsLinkTarget<CUsart> target(*this);
    return runNvdsBatch(target, results, items);
}

int CUsart::nvdsConfig(unsigned int startAddr, unsigned short pageSize)
{
    return nvdsCmdConfig(this, startAddr, pageSize);
}

int CUsart::nvdsWrite(unsigned short tag, unsigned short len, unsigned char* data)
{
    return nvdsCmdWrite(this, tag, len, data);
}

int CUsart::nvdsRead(unsigned short tag, unsigned short& len, unsigned char* data)
{
    return nvdsCmdRead(this, tag, len, data);
}

int CUsart::nvdsErase(unsigned short tag)
{
    return nvdsCmdErase(this, tag);
}
