#include "serialline.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <sys/stat.h>

namespace {
// How long one flush may take before the write counts as failed.
constexpr int WRITE_WAIT_MS = 3000;

class QtSerialLine : public SerialLine
{
public:
    bool open(const QString& portName, int baudRate, int parity, int dataBits, int stopBits,
              int flowControl) override
    {
        if (m_port.isOpen())
            m_port.close();
        // Qt takes a name with a leading '/' as the device path itself.
        m_port.setPortName(portName);
        m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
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
        while (m_port.bytesToWrite() > 0) {
            if (!m_port.waitForBytesWritten(WRITE_WAIT_MS))
                return false;
        }
        return true;
    }
    bool waitForReadyRead(int ms) override
    {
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
        return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
    }
};
}

std::unique_ptr<SerialLine> makeQtSerialLine()
{
    return std::make_unique<QtSerialLine>();
}

std::shared_ptr<PortLister> makeQtPortLister()
{
    return std::make_shared<QtPortLister>();
}
