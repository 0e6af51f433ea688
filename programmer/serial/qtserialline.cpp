/*
 * Puts SerialLine and PortLister on Qt's serial classes and adds a caching lister. QtSerialLine
 * forwards each call to one QSerialPort; open applies fresh settings to that port, and flush
 * repeats write waits until the output is empty. QtPortLister returns Qt's port names and uses
 * stat to test whether a path is a character device. WatchedPortLister wraps another lister and
 * reuses its last list while the device folder's modification time has not changed and is old
 * enough to trust.
 */
#include "serialline.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <sys/stat.h>

#include <ctime>
#include <utility>

namespace {
// How long one flush may take before the write counts as failed.
constexpr int WRITE_WAIT_MS = 3000;

class QtSerialLine : public SerialLine
{
public:
    bool open(const QString& portName, int baudRate, int parity, int dataBits, int stopBits,
              int flowControl) override
    {
        // An open port is closed first so that the new name and settings apply to the reopened
        // port.
        if (m_port.isOpen())
            m_port.close();
        // Qt takes a name with a leading '/' as the device path itself.
        m_port.setPortName(portName);
        m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
        // The integers are cast straight to Qt's enums, so callers pass Qt's values: parity 0 is
        // QSerialPort::NoParity, dataBits 8 is Data8.
        m_port.setParity(static_cast<QSerialPort::Parity>(parity));
        m_port.setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
        m_port.setStopBits(static_cast<QSerialPort::StopBits>(stopBits));
        m_port.setFlowControl(static_cast<QSerialPort::FlowControl>(flowControl));
        return m_port.open(QIODevice::ReadWrite);
    }
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }
    bool setRequestToSend(bool set) override { return m_port.setRequestToSend(set); }
    bool clear() override { return m_port.clear(QSerialPort::AllDirections); }
    qint64 write(const QByteArray& data) override { return m_port.write(data); }
    bool flush() override
    {
        // One wait may return with output still pending, hence the loop; each wait may take up to
        // 3000 ms, and the first that times out fails the flush.
        while (m_port.bytesToWrite() > 0) {
            if (!m_port.waitForBytesWritten(WRITE_WAIT_MS))
                return false;
        }
        return true;
    }
    bool waitForReadyRead(int ms) override
    {
        // Bytes already buffered count as ready without waiting.
        return m_port.bytesAvailable() > 0 || m_port.waitForReadyRead(ms);
    }
    QByteArray readAll() override { return m_port.readAll(); }

private:
    QSerialPort m_port;
};

class QtPortLister : public PortLister
{
public:
    QStringList availablePorts() override
    {
        QStringList names;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            names << info.portName();
        return names;
    }
    bool isTerminalDevice(const QString& path) override
    {
        struct stat st {};
        // stat follows symbolic links, so a link to a character device counts too.
        return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
    }
};

class WatchedPortLister : public PortLister
{
public:
    WatchedPortLister(std::shared_ptr<PortLister> inner, std::string deviceDir)
        : m_inner(std::move(inner)), m_dir(std::move(deviceDir))
    {
    }
    QStringList availablePorts() override
    {
        struct stat st {};
        const bool seen = ::stat(m_dir.c_str(), &st) == 0;
        // The cached list is returned only when a trusted stamp is kept and the folder's time
        // matches it to the nanosecond; a failed stat always asks again.
        if (m_valid && seen && st.st_mtim.tv_sec == m_stamp.tv_sec && st.st_mtim.tv_nsec == m_stamp.tv_nsec)
            return m_ports;
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        m_ports = m_inner->availablePorts();
        // After a failed stat, st is still zeroed, so the stamp is zero and m_valid becomes false.
        m_stamp = st.st_mtim;
        // Trusted only when the folder changed more than one whole second before now: mtime 100 s
        // and now 101 s give 101 < 101, false, so the next call asks again.
        m_valid = seen && st.st_mtim.tv_sec + 1 < now.tv_sec;
        return m_ports;
    }
    bool isTerminalDevice(const QString& path) override { return m_inner->isTerminalDevice(path); }

private:
    std::shared_ptr<PortLister> m_inner;
    std::string m_dir;
    QStringList m_ports;
    timespec m_stamp {};
    bool m_valid = false;
};
}

std::unique_ptr<SerialLine> makeQtSerialLine()
{
    return std::make_unique<QtSerialLine>();
}

std::shared_ptr<PortLister> makeQtPortLister()
{
    return makeWatchedPortLister(std::make_shared<QtPortLister>(), "/dev");
}

std::shared_ptr<PortLister> makeWatchedPortLister(std::shared_ptr<PortLister> inner, std::string deviceDir)
{
    return std::make_shared<WatchedPortLister>(std::move(inner), std::move(deviceDir));
}
