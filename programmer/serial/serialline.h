#ifndef TARVEX_SERIAL_SERIALLINE_H
#define TARVEX_SERIAL_SERIALLINE_H

// What the serial link needs of a port and of the port list. Production uses
// Qt's serial port classes (makeQtSerialLine, makeQtPortLister); tests put a
// simulated line behind the same calls.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class SerialLine
{
public:
    virtual ~SerialLine() = default;
    // portName is a listed name or an absolute device path. The settings are
    // the plain integers of the client's connection parameters.
    virtual bool open(const QString& portName, int baudRate, int parity, int dataBits, int stopBits,
                      int flowControl) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool setRequestToSend(bool set) = 0;
    // Drops whatever waits in the input and output buffers.
    virtual bool clear() = 0;
    // Returns the number of bytes taken, -1 on error.
    virtual qint64 write(const QByteArray& data) = 0;
    // Blocks until everything written has left; false when it could not.
    virtual bool flush() = 0;
    // True when data is ready to read within ms milliseconds.
    virtual bool waitForReadyRead(int ms) = 0;
    virtual QByteArray readAll() = 0;
};

class PortLister
{
public:
    virtual ~PortLister() = default;
    // Names of the serial ports present, in the system's order.
    virtual QStringList availablePorts() = 0;
    // Whether an absolute path names a terminal (character) device.
    virtual bool isTerminalDevice(const QString& path) = 0;
};

std::unique_ptr<SerialLine> makeQtSerialLine();
// Qt's port list behind makeWatchedPortLister on /dev.
std::shared_ptr<PortLister> makeQtPortLister();

// Asking the system for its serial ports takes tens of milliseconds, and the
// auto-detection asks a thousand times in ten seconds. This lister asks `inner`
// again only when the folder the device nodes live in has changed (a port
// plugged in or out adds or removes a node there) and otherwise answers the
// last list. A folder changed within the last second is never trusted, since
// its time stamp is too coarse to tell two changes in one tick apart.
std::shared_ptr<PortLister> makeWatchedPortLister(std::shared_ptr<PortLister> inner, std::string deviceDir);

#endif
