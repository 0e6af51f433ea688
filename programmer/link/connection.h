#ifndef TARVEX_LINK_CONNECTION_H
#define TARVEX_LINK_CONNECTION_H

#include "tarvex_types.h"

#include <cstdint>

// Command codes of the boot-loader protocol (u16 on the wire).
enum cmdType : std::uint32_t {
    CMD_ISP_HANDSHAKE = 0x00,
    CMD_GET_INFO = 0x01,
    CMD_RESET = 0x02,
    CMD_RAM_WRITE = 0x11,
    CMD_RAM_READ = 0x12,
    CMD_FLASH_READ = 0x21,
    CMD_FLASH_ERASE = 0x22,
    CMD_PROGRAM_START = 0x23,
    CMD_PROGRAM_DATA = 0x24,
    CMD_PROGRAM_END = 0x25,
    CMD_SYSTEM_CONFIG = 0x27,
    CMD_NVDS = 0x28,
    CMD_EFUSE = 0x29,
    CMD_EXFLASH_CONFIG = 0x2A,
    CMD_FLASH_ID = 0x2B,
    CMD_REGISTER = 0x2C,
    CMD_RECOVERY = 0x2E,
    CMD_JUMP = 0x2F,
    CMD_OTP = 0x31,
    CMD_BT_FLASH = 0x501,
};

// Frame layout: 'Z' 'V', u16 code, u16 N, N payload bytes, u16 byte sum; little-endian.
namespace linkFrame {
constexpr unsigned int MAGIC0 = 0x5A;            // 'Z'
constexpr unsigned int MAGIC1 = 0x56;            // 'V'
constexpr unsigned int OFFSET_CODE = 2;
constexpr unsigned int OFFSET_LENGTH = 4;
constexpr unsigned int OFFSET_PAYLOAD = 6;
constexpr unsigned int HEADER_SIZE = 6;
constexpr unsigned int OVERHEAD = 8;              // header and byte sum
constexpr unsigned int MAX_REPLY_PAYLOAD = 2000;
constexpr unsigned int SMALL_BUFFER = 1039;       // 1 KB data command: 7 + 1024 + 8
constexpr unsigned int LARGE_BUFFER = 4119;       // 4 KB block of the BT-core download
constexpr unsigned char STATUS_OK = 1;
constexpr unsigned char STATUS_INFO_OK = 4;       // also success for CMD_GET_INFO
}

// What a reply must carry before any of it counts: `bytes` payload bytes
// (status first) and, for a reply of variable size, as many more as the u16
// count at payload offset `countAt` announces. A reply that carries less was
// cut short: its missing bytes are never made up.
struct ReplyNeed {
    unsigned short bytes = 1;
    int countAt = -1;
};
// Writes whose reply is looked at only for its status.
constexpr ReplyNeed STATUS_ONLY{1, -1};

// The link under every device command. Owns the frame format and the one
// exchange routine; transports only move bytes.
class Connection
{
public:
    Connection() = default;
    virtual ~Connection() = default;

    // 0 when the whole frame was handed to the link.
    virtual int sendReq(unsigned char* frame, unsigned int len) = 0;
    // On entry *len holds the capacity of buf; the transport never writes more
    // than that into buf. On success (0) buf holds one whole reply frame and
    // *len its byte count. A frame larger than the capacity is a failure.
    virtual int receiveRsp(unsigned char* buf, unsigned int* len) = 0;
    // As receiveRsp, with the long wait of the whole external-flash erase.
    virtual int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) = 0;

    // Byte sum of offsets 2 .. T-3 written little-endian at T-2. Frames shorter
    // than a header (T < 8) are refused with -1 and left untouched.
    int fillChecksum(unsigned char* frame, unsigned short totalLen);
    // 0 when the sum at T-2 matches; -1 otherwise and for T < 8.
    int checkChecksum(const unsigned char* frame, unsigned short totalLen);
    // Magic, code, 1 <= N <= 2000, byte sum over N + 8 bytes. The caller makes
    // sure that N + 8 bytes are readable.
    int checkRspFrameFormat(const unsigned char* frame, cmdType code);
    // ISP handshake reply: N does not count the status byte; N + 1 <= 2000, sum over N + 9 bytes.
    int checkISPRspFrameFormat(const unsigned char* frame, cmdType code);

    // Builds one request, sends it and checks the reply. The reply must fill
    // the whole area (replyLen bytes, status first); on success they are copied
    // into reply. On failure reply is left untouched.
    int operation(cmdType code, const unsigned char* payload, unsigned short len,
                  unsigned char* reply, unsigned short replyLen,
                  FlashType::type flashType = FlashType::internal);
    // The same for a reply that may be shorter than its area: it must carry
    // what need says; its bytes (at most replyLen) are copied, the rest of the
    // area is left as it was.
    int operation(cmdType code, const unsigned char* payload, unsigned short len,
                  unsigned char* reply, unsigned short replyLen, ReplyNeed need,
                  FlashType::type flashType = FlashType::internal);

    // Whether the last exchange failed on the chip's own status: it answered
    // and refused, rather than the reply being lost or damaged on the way.
    bool chipRefused() const { return m_chipRefused; }

private:
    bool m_chipRefused = false;
};

#endif
