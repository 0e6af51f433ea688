// Reply frames from a hostile or broken link: the frame checks over a receive buffer,
// and Connection::operation through a transport that hands over whatever arrived
// (within the capacity it is given, as the transport contract says) and may
// misreport its byte count.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "link/connection.h"

namespace {

class FuzzTransport : public Connection {
public:
    const uint8_t* reply = nullptr;
    size_t replySize = 0;
    bool misreport = false;
    unsigned int reported = 0;

    int sendReq(unsigned char* frame, unsigned int len) override
    {
        // Touch every byte the frame claims to have.
        unsigned int sum = 0;
        for (unsigned int i = 0; i < len; ++i)
            sum += frame[i];
        return sum == 0xFFFFFFFF ? -1 : 0;
    }
    int receiveRsp(unsigned char* buf, unsigned int* len) override { return deliver(buf, len); }
    int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) override { return deliver(buf, len); }

private:
    int deliver(unsigned char* buf, unsigned int* len)
    {
        if (replySize > *len)
            return -1;
        memcpy(buf, reply, replySize);
        *len = misreport ? reported : unsigned(replySize);
        return 0;
    }
};

const cmdType kCodes[] = {CMD_ISP_HANDSHAKE, CMD_GET_INFO,      CMD_RESET,         CMD_RAM_WRITE,  CMD_RAM_READ,
                          CMD_FLASH_READ,    CMD_FLASH_ERASE,   CMD_PROGRAM_START, CMD_PROGRAM_DATA,
                          CMD_PROGRAM_END,   CMD_SYSTEM_CONFIG, CMD_NVDS,          CMD_EFUSE,      CMD_EXFLASH_CONFIG,
                          CMD_FLASH_ID,      CMD_REGISTER,      CMD_RECOVERY,      CMD_JUMP,       CMD_OTP,
                          CMD_BT_FLASH};

}  // namespace

TARVEX_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Reader in{data, size};
    const uint8_t sel = in.byte();
    const cmdType code = kCodes[sel % (sizeof kCodes / sizeof kCodes[0])];
    const unsigned short payloadLen = in.u16() % 4200;  // both buffer sizes and "out of buffer!"
    const unsigned short replyRoom = in.u16() % 2100;
    const FlashType::type flash = (sel & 0x80) ? FlashType::external : FlashType::internal;
    FuzzTransport link;
    link.misreport = (sel & 0x40) != 0;
    link.reported = in.u16();
    link.reply = in.p;
    link.replySize = in.n;

    // The checks read a receive buffer the size operation uses, the rest zero-filled.
    std::vector<unsigned char> buf(linkFrame::LARGE_BUFFER, 0);
    memcpy(buf.data(), in.p, std::min(in.n, buf.size()));
    const int plain = link.checkRspFrameFormat(buf.data(), code);
    link.checkISPRspFrameFormat(buf.data(), code);
    link.checkChecksum(buf.data(), static_cast<unsigned short>(std::min<size_t>(in.n, buf.size())));

    // Exact-size heap areas, so any step outside them is caught.
    std::vector<unsigned char> payload(payloadLen, 0x5A);
    std::vector<unsigned char> reply(replyRoom, 0xEE);
    const int r = link.operation(code, payload.empty() ? nullptr : payload.data(), payloadLen,
                                 reply.empty() ? nullptr : reply.data(), replyRoom, flash);
    if (r == 0 && code != CMD_RESET) {
        // Accepted: the frame passed the plain check and a success status was copied first.
        if (plain != 0)
            abort();
        if (replyRoom > 0 && !(reply[0] == linkFrame::STATUS_OK ||
                               (code == CMD_GET_INFO && reply[0] == linkFrame::STATUS_INFO_OK)))
            abort();
    }
    if (r != 0 && !std::all_of(reply.begin(), reply.end(), [](unsigned char b) { return b == 0xEE; }))
        abort();  // a failed exchange leaves the caller's area alone
    return 0;
}
