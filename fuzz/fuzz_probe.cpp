// Replies in the probe link's RAM mailbox: whatever a broken or hostile stub posts there
// (any length word, any frame bytes, shown at any poll, reads and writes that fail),
// read back through the probe library functions of the stand-in probe library, by
// each family's reply path and by Connection::operation on top of it.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "jlink/jlinkfamily.h"
#include "jlink/simprobe.h"
#include "link/sleeper.h"

namespace {

using namespace jlinkMailbox;

// Every family's mailbox lies in this chip's RAM, so one chip behind the probe serves
// all five host profiles and the run never rebuilds it.
constexpr int kBackingFamily = CHIP_KOVU;
constexpr uint8_t kNeverShown = 0xFF;

// The stub side: the reply frame, its length word and the magic appear together at the
// chosen read of the reply header, written into RAM as the stub would.
class FuzzLink : public cjLinkFamily {
public:
    explicit FuzzLink(const jlinkFamilyProfile& p) : cjLinkFamily(p) {}

    unsigned int showAt = 1;  // 0 = never
    uint16_t lengthWord = 0;
    std::vector<uint8_t> frame;  // the whole frame area the stub writes, longest frame of the family
    unsigned int headerReads = 0;
    unsigned int frameReads = 0;

    int readMemory(unsigned long address, unsigned int length, unsigned char* data) override
    {
        const uint32_t base = profile().mailbox.base;
        if (address == base + REPLY_MAGIC && ++headerReads == showAt)
            post();
        if (address == base + FRAME_AREA)
            ++frameReads;
        return cjLinkFamily::readMemory(address, length, data);
    }

private:
    void post()
    {
        const uint32_t base = profile().mailbox.base;
        if (!simprobe::poke(base + FRAME_AREA, frame) ||
            !simprobe::poke(base + REPLY_LENGTH, {uint8_t(lengthWord), uint8_t(lengthWord >> 8)}) ||
            !simprobe::poke(base + REPLY_MAGIC, {MAGIC[0], MAGIC[1], MAGIC[2], MAGIC[3]}))
            abort();  // the harness's own set-up is broken
    }
};

std::array<FuzzLink*, 5> g_links;

const cmdType kCodes[] = {CMD_ISP_HANDSHAKE, CMD_GET_INFO,      CMD_RESET,         CMD_RAM_WRITE,  CMD_RAM_READ,
                          CMD_FLASH_READ,    CMD_FLASH_ERASE,   CMD_PROGRAM_START, CMD_PROGRAM_DATA,
                          CMD_PROGRAM_END,   CMD_SYSTEM_CONFIG, CMD_NVDS,          CMD_EFUSE,      CMD_EXFLASH_CONFIG,
                          CMD_FLASH_ID,      CMD_REGISTER,      CMD_RECOVERY,      CMD_JUMP,       CMD_OTP,
                          CMD_BT_FLASH};

enum Fault : uint8_t { NONE, HEADER_READ, HEADER_CLEAR, FRAME_READ, FAULTS };

bool untouched(const std::vector<unsigned char>& area, unsigned char fill, size_t from = 0)
{
    return std::all_of(area.begin() + std::ptrdiff_t(from), area.end(), [fill](unsigned char b) { return b == fill; });
}

std::vector<uint8_t> chipBytes(uint32_t address, uint32_t n)
{
    std::vector<uint8_t> b(n);
    if (JLINKARM_ReadMem(address, n, b.data()) != 0)
        abort();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogs();
    setSleeper([](unsigned int) {});
    simprobe::Scenario s;
    s.family = kBackingFamily;
    simprobe::configure(s);
    static const chipType types[] = {CHIP_TARVEX, CHIP_KOVU, CHIP_ZENTA, CHIP_TARVEX2, CHIP_TARVEX2BT};
    // Never destroyed: closing their probe at exit could meet the library's state gone.
    for (size_t i = 0; i < g_links.size(); ++i)
        g_links[i] = new FuzzLink(*jlinkFamilyProfileOf(types[i]));
    unsigned int sn = 0;
    // Connected once; a reset and a resume run the ROM, which powers the RAM.
    if (g_links[0]->connect(4000, sn, false) != 0 || g_links[0]->reset() != 0 || g_links[0]->resume() != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Reader in{data, size};
    const uint8_t sel = in.byte();
    FuzzLink& link = *g_links[sel % g_links.size()];
    const bool external = (sel & 0x80) != 0;
    const bool viaOperation = (sel & 0x40) != 0;
    const uint8_t when = in.byte();
    const uint8_t faultByte = in.byte();
    const Fault fault = Fault(faultByte % 8 < FAULTS ? faultByte % 8 : NONE);
    const unsigned short room = in.u16() % 4200;
    const uint8_t codeSel = in.byte();
    const unsigned short payloadLen = in.u16() % 4200;

    const jlinkFamilyProfile& p = link.profile();
    const uint32_t base = p.mailbox.base;
    // The external-flash wait is twenty times longer; its poll limit is the same code.
    link.showAt = when == kNeverShown && !external ? 0 : 1 + when % 4;
    link.lengthWord = in.u16();
    link.frame.assign(p.mailbox.longestFrame, 0);
    std::memcpy(link.frame.data(), in.p, std::min<size_t>(in.n, link.frame.size()));
    link.headerReads = 0;
    link.frameReads = 0;

    // Nothing of the last input stays in the mailbox or the event list.
    if (!simprobe::poke(base, std::vector<uint8_t>(FRAME_AREA, 0)))
        abort();
    simprobe::clearEvents();
    simprobe::failReads(fault == HEADER_READ ? base + REPLY_MAGIC : fault == FRAME_READ ? base + FRAME_AREA : 0,
                        fault == HEADER_READ || fault == FRAME_READ ? 1 : 0);
    simprobe::failWrites(fault == HEADER_CLEAR ? base + REPLY_MAGIC : 0, fault == HEADER_CLEAR ? 1 : 0);

    if (!viaOperation) {
        // The bare reply path into an exact-size area.
        std::vector<unsigned char> area(room, 0xEE);
        unsigned int length = room;
        unsigned char* buf = area.empty() ? nullptr : area.data();
        const int r = external ? link.receiveRsp4ExFlash(buf, &length) : link.receiveRsp(buf, &length);
        const bool shown = link.showAt != 0 && link.headerReads >= link.showAt && fault != HEADER_READ;
        const unsigned int limit = std::min<unsigned int>(room, p.mailbox.longestFrame);
        const bool lengthOk = link.lengthWord >= SHORTEST_REPLY && link.lengthWord <= limit;
        if (r == 0) {
            // Only a posted reply of an allowed length, read once and whole.
            if (!shown || !lengthOk || fault != NONE || length != link.lengthWord || link.frameReads != 1)
                abort();
            if (std::memcmp(area.data(), link.frame.data(), length) != 0 || !untouched(area, 0xEE, length))
                abort();
        } else {
            if (!untouched(area, 0xEE))
                abort();  // a refused reply leaves the caller's area alone
            if (buf != nullptr && shown && fault != HEADER_CLEAR && !lengthOk &&
                (length != 0 || link.frameReads != 0))
                abort();  // a refused length is reported as 0 and its frame never read
            if (buf != nullptr && shown && fault == NONE && lengthOk)
                abort();  // nothing else may refuse a good reply
        }
        // Once found, the reply header is cleared before anything else, so it is never taken twice.
        if (buf != nullptr && shown && fault != HEADER_CLEAR && chipBytes(base + REPLY_MAGIC, 6) != std::vector<uint8_t>(6, 0))
            abort();
        return 0;
    }

    // The whole exchange, exact-size payload and reply areas.
    const cmdType code = kCodes[codeSel % (sizeof kCodes / sizeof kCodes[0])];
    const unsigned short replyRoom = room % 2100;
    std::vector<unsigned char> payload(payloadLen, 0x5A);
    std::vector<unsigned char> reply(replyRoom, 0xEE);
    const int r = link.operation(code, payload.empty() ? nullptr : payload.data(), payloadLen,
                                 reply.empty() ? nullptr : reply.data(), replyRoom,
                                 external ? FlashType::external : FlashType::internal);
    if (r != 0 && !untouched(reply, 0xEE))
        abort();  // a failed exchange leaves the caller's area alone
    if (r == 0 && code != CMD_RESET) {
        // Accepted: the posted frame passes the plain check and starts with a success status.
        std::vector<unsigned char> posted(linkFrame::LARGE_BUFFER, 0);
        std::memcpy(posted.data(), link.frame.data(), std::min<size_t>(link.lengthWord, link.frame.size()));
        if (link.lengthWord < SHORTEST_REPLY || link.lengthWord > p.mailbox.longestFrame ||
            link.checkRspFrameFormat(posted.data(), code) != 0)
            abort();
        if (replyRoom > 0 && !(reply[0] == linkFrame::STATUS_OK ||
                               (code == CMD_GET_INFO && reply[0] == linkFrame::STATUS_INFO_OK)))
            abort();
    }
    return 0;
}
