#ifndef TARVEX_TESTS_SERIAL_SIMLINE_H
#define TARVEX_TESTS_SERIAL_SIMLINE_H

// A serial line in virtual time. Each port name leads to a responder: the
// simulated chip (reset by the RTS pulse, silent to a stub at the wrong baud
// rate) or a script. Bytes arrive at virtual times; waitForReadyRead and the
// link's sleeper both move the same clock.

#include "serial/serialline.h"

#include "chip/chip.h"
#include "chip/frame.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct VirtualClock {
    unsigned long now = 0;
    std::vector<unsigned int> sleeps;  // every sleepMs, in order
    unsigned int countSleeps(unsigned int ms) const
    {
        unsigned int n = 0;
        for (unsigned int s : sleeps)
            n += s == ms;
        return n;
    }
};

// Bytes that reach the host `delayMs` after the write that caused them.
struct Chunk {
    unsigned long delayMs;
    Bytes bytes;
};

// Answers one write (the n-th on this port, from 0) with chunks.
using Script = std::function<std::vector<Chunk>(const Bytes& written, int n)>;

class SimLine : public SerialLine
{
public:
    struct Port {
        sim::Chip* chip = nullptr;  // or
        Script script;
        bool rtsWorks = true;
        // Open refused at these rates.
        std::vector<int> refusedBauds;
        // Applied to each reply of the chip before it reaches the line.
        std::function<void(Bytes& reply, uint16_t code)> tamper;
        // Records.
        std::vector<Bytes> writes;
        std::vector<int> openBauds;
        unsigned int closes = 0;
        unsigned long openedAt = 0;
        std::function<void()> onOpen;
        Bytes pendingRequest;  // chip only: bytes of a frame still coming
    };

    explicit SimLine(VirtualClock& clock) : m_clock(clock) {}

    Port& port(const QString& name) { return m_ports[name]; }
    std::map<QString, Port>& ports() { return m_ports; }
    QString current() const { return m_open; }
    // A write that takes fewer bytes than offered.
    bool shortWrite = false;
    unsigned int pieceGapMs = 2;
    unsigned int waits = 0;  // calls of waitForReadyRead

    bool open(const QString& name, int baud, int, int, int, int) override
    {
        auto it = m_ports.find(name);
        if (it == m_ports.end())
            return false;
        for (int refused : it->second.refusedBauds)
            if (refused == baud)
                return false;
        m_open = name;
        m_baud = baud;
        it->second.openBauds.push_back(baud);
        it->second.openedAt = m_clock.now;
        if (it->second.onOpen)
            it->second.onOpen();
        m_arrivals.clear();
        return true;
    }
    void close() override
    {
        if (!m_open.isEmpty())
            m_ports[m_open].closes++;
        m_open.clear();
        m_arrivals.clear();
    }
    bool isOpen() const override { return !m_open.isEmpty(); }
    bool setRequestToSend(bool set) override
    {
        Port& p = m_ports[m_open];
        if (!p.rtsWorks)
            return false;
        // The chip leaves reset when RTS is released.
        if (!set && p.chip)
            p.chip->pinReset();
        return true;
    }
    bool clear() override
    {
        // What has arrived is dropped; what is still on its way is not.
        while (!m_arrivals.empty() && m_arrivals.front().at <= m_clock.now)
            m_arrivals.pop_front();
        return true;
    }
    qint64 write(const QByteArray& data) override
    {
        if (!isOpen())
            return -1;
        Port& p = m_ports[m_open];
        Bytes bytes(data.begin(), data.end());
        if (shortWrite)
            bytes.pop_back();
        const int n = static_cast<int>(p.writes.size());
        p.writes.push_back(bytes);
        if (p.script) {
            for (const Chunk& c : p.script(bytes, n))
                schedule(c.delayMs, c.bytes);
        } else if (p.chip) {
            feedChip(p, bytes);
        }
        return static_cast<qint64>(bytes.size());
    }
    bool flush() override { return isOpen(); }
    bool waitForReadyRead(int ms) override
    {
        ++waits;
        if (!isOpen())
            return false;
        if (!m_arrivals.empty() && m_arrivals.front().at <= m_clock.now + static_cast<unsigned long>(ms)) {
            if (m_arrivals.front().at > m_clock.now)
                m_clock.now = m_arrivals.front().at;
            return true;
        }
        m_clock.now += static_cast<unsigned long>(ms);
        return false;
    }
    QByteArray readAll() override
    {
        QByteArray out;
        while (!m_arrivals.empty() && m_arrivals.front().at <= m_clock.now) {
            out.append(reinterpret_cast<const char*>(m_arrivals.front().bytes.data()),
                       static_cast<int>(m_arrivals.front().bytes.size()));
            m_arrivals.pop_front();
        }
        return out;
    }

private:
    struct Arrival {
        unsigned long at;
        Bytes bytes;
    };

    void schedule(unsigned long delayMs, const Bytes& bytes)
    {
        Arrival a{m_clock.now + delayMs, bytes};
        auto pos = m_arrivals.end();
        while (pos != m_arrivals.begin() && std::prev(pos)->at > a.at)
            --pos;
        m_arrivals.insert(pos, a);
    }

    void feedChip(Port& p, const Bytes& bytes)
    {
        p.pendingRequest.insert(p.pendingRequest.end(), bytes.begin(), bytes.end());
        if (p.pendingRequest.size() < sim::kHeaderSize)
            return;
        const size_t total = sim::getU16(&p.pendingRequest[4]) + sim::kFrameOverhead;
        if (p.pendingRequest.size() < total)
            return;
        const Bytes frame(p.pendingRequest.begin(), p.pendingRequest.begin() + total);
        p.pendingRequest.clear();
        // A running stub hears only its own rate.
        if (p.chip->mode() == sim::Chip::Mode::Stub &&
            m_baud != static_cast<int>(p.chip->profile()->stubBaud))
            return;
        sim::Reply r = p.chip->respond(frame);
        if (r.bytes.empty())
            return;
        if (p.tamper)
            p.tamper(r.bytes, sim::getU16(&frame[2]));
        std::vector<size_t> pieces = r.pieces;
        if (pieces.empty())
            pieces.push_back(r.bytes.size());
        size_t at = 0;
        unsigned long when = 1 + r.delayMs;
        for (size_t len : pieces) {
            schedule(when, Bytes(r.bytes.begin() + at, r.bytes.begin() + at + len));
            at += len;
            when += pieceGapMs;
        }
    }

    VirtualClock& m_clock;
    std::map<QString, Port> m_ports;
    QString m_open;
    int m_baud = 0;
    std::deque<Arrival> m_arrivals;
};

class SimLister : public PortLister
{
public:
    std::function<QStringList()> list = [] { return QStringList(); };
    QStringList terminals;  // absolute paths taken for terminal devices
    unsigned int calls = 0;
    QStringList availablePorts() override
    {
        ++calls;
        return list();
    }
    bool isTerminalDevice(const QString& path) override { return terminals.contains(path); }
};

#endif
