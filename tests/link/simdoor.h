#ifndef TARVEX_TESTS_LINK_SIMDOOR_H
#define TARVEX_TESTS_LINK_SIMDOOR_H

// The in-process door onto the simulated chip: frames go straight to
// sim::Chip, and its reply timing is served through the link's sleeper, so a
// late reply costs virtual time only.

#include "link/connection.h"
#include "link/framelogger.h"
#include "link/sleeper.h"

#include "chip/chip.h"

#include <cstring>
#include <vector>

class SimDoor : public Connection
{
public:
    // How long the door waits for an ordinary reply and for the whole external-flash erase.
    static constexpr unsigned int REPLY_WAIT_MS = 3000;
    static constexpr unsigned int LONG_WAIT_MS = 60000;

    explicit SimDoor(sim::Chip& chip) : m_chip(chip) {}

    int sendReq(unsigned char* frame, unsigned int len) override
    {
        logFrame("sendReq: ", frame, len);
        m_pending = m_chip.respond(std::vector<uint8_t>(frame, frame + len));
        m_hasPending = true;
        return 0;
    }
    int receiveRsp(unsigned char* buf, unsigned int* len) override { return take(buf, len, REPLY_WAIT_MS); }
    int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) override { return take(buf, len, LONG_WAIT_MS); }

private:
    // Whatever is not taken within the wait is dropped: no late reply can be
    // read as the answer to a later request.
    int take(unsigned char* buf, unsigned int* len, unsigned int waitMs)
    {
        const bool has = m_hasPending;
        m_hasPending = false;
        if (!has || m_pending.bytes.empty() || m_pending.delayMs > waitMs) {
            sleepMs(waitMs);
            return -1;
        }
        if (m_pending.delayMs > 0)
            sleepMs(m_pending.delayMs);
        if (m_pending.bytes.size() > *len)
            return -1;
        std::memcpy(buf, m_pending.bytes.data(), m_pending.bytes.size());
        *len = static_cast<unsigned int>(m_pending.bytes.size());
        logFrame("Read Result: ", buf, *len);
        return 0;
    }

    sim::Chip& m_chip;
    sim::Reply m_pending;
    bool m_hasPending = false;
};

#endif
