// Replies arriving on the serial link: whatever a broken or hostile line hands over, cut
// into pieces of any size, through CUsart's receive path and Connection::operation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "serial/usart.h"

namespace {

// A line that is always open, takes every write and hands over the fuzz bytes in pieces.
class FuzzLine : public SerialLine {
public:
    fuzzsupport::Reader* in = nullptr;
    bool open(const QString&, int, int, int, int, int) override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool setRequestToSend(bool) override { return true; }
    bool clear() override { return true; }
    qint64 write(const QByteArray& data) override { return data.size(); }
    bool flush() override { return true; }
    bool waitForReadyRead(int) override { return in->n > 0; }
    QByteArray readAll() override
    {
        // A piece length byte, then that many bytes (what is left when fewer remain).
        size_t want = in->byte();
        want = std::min<size_t>(want ? want * 8 : 1, in->n);
        QByteArray piece(reinterpret_cast<const char*>(in->p), static_cast<int>(want));
        in->p += want;
        in->n -= want;
        return piece;
    }
};

class NoPorts : public PortLister {
public:
    QStringList availablePorts() override { return {}; }
    bool isTerminalDevice(const QString&) override { return false; }
};

const cmdType kCodes[] = {CMD_GET_INFO, CMD_RAM_READ,  CMD_FLASH_READ, CMD_FLASH_ERASE, CMD_PROGRAM_DATA,
                          CMD_NVDS,     CMD_EFUSE,     CMD_FLASH_ID,   CMD_REGISTER,    CMD_OTP};

}  // namespace

TARVEX_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Reader in{data, size};
    const uint8_t sel = in.byte();
    const unsigned short replyRoom = in.u16() % 4200;
    auto line = std::make_unique<FuzzLine>();
    line->in = &in;
    CUsart usart(std::move(line), std::make_shared<NoPorts>());

    // The frame check on the whole input as one reply.
    usart.checkReceiveData(QByteArray(reinterpret_cast<const char*>(in.p), static_cast<int>(in.n)));

    if (sel & 0x80) {
        // The bare receive into an exact-size buffer: an accepted reply fits and passed the check.
        std::vector<unsigned char> buf(replyRoom ? replyRoom : 1, 0xEE);
        unsigned int len = replyRoom;
        if (usart.receiveRsp(buf.data(), &len) == 0) {
            if (len > replyRoom || !usart.checkReceiveData(QByteArray(reinterpret_cast<char*>(buf.data()), int(len))))
                abort();
        }
        return 0;
    }
    const cmdType code = kCodes[sel % (sizeof kCodes / sizeof kCodes[0])];
    const FlashType::type flash = (sel & 0x40) ? FlashType::external : FlashType::internal;
    unsigned char payload[16] = {0};
    std::vector<unsigned char> reply(replyRoom ? replyRoom : 1, 0xEE);
    usart.operation(code, payload, sizeof payload, replyRoom ? reply.data() : nullptr, replyRoom, flash);
    return 0;
}
