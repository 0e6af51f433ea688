#pragma once
// What the RPC targets share: client paths kept inside a scratch folder, and one
// connection's worth of calls read from the input by the server's own transport and
// protocol, with its limits.
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "TarvexServices.h"
#include "fuzzsupport.h"
#include "serial/usart.h"
#include "servicelimits.h"
#include "servicetransport.h"

namespace rpcsupport {

// The handlers' serial link: no port is listed and none opens, so no request reaches a
// real serial port (this machine's first one is its console).
class NoLine : public SerialLine {
public:
    bool open(const QString&, int, int, int, int, int) override { return false; }
    void close() override {}
    bool isOpen() const override { return false; }
    bool setRequestToSend(bool) override { return false; }
    bool clear() override { return false; }
    qint64 write(const QByteArray&) override { return -1; }
    bool flush() override { return false; }
    bool waitForReadyRead(int) override { return false; }
    QByteArray readAll() override { return {}; }
};

class NoPorts : public PortLister {
public:
    QStringList availablePorts() override { return {}; }
    bool isTerminalDevice(const QString&) override { return false; }
};

inline std::unique_ptr<CUsart> noSerialPorts()
{
    return std::make_unique<CUsart>(std::make_unique<NoLine>(), std::make_shared<NoPorts>());
}

// Slashes flattened, so no request reads or writes outside dir; every other byte of the
// name reaches the handler.
inline std::string jail(const std::string& dir, const std::string& path)
{
    std::string flat = path;
    std::replace(flat.begin(), flat.end(), '/', '_');
    return dir + "/" + flat;
}

// A service handler whose client paths stay inside dir, with no serial port, and whose
// quit leaves the run going.
template <class Handler>
class JailedHandler : public Handler {
public:
    explicit JailedHandler(std::string dir) : Handler(noSerialPorts()), m_dir(std::move(dir)) {}
    void quit() override {}
    bool downloadFirmware(const std::string& p) override { return Handler::downloadFirmware(jail(p)); }
    bool downloadEfuse(const std::string& p, EfuseType::type t, EfuseArea::type a) override
    {
        return Handler::downloadEfuse(jail(p), t, a);
    }
    bool downloadFlash(const std::string& p, int32_t addr, FlashType::type t) override
    {
        return Handler::downloadFlash(jail(p), addr, t);
    }
    bool dumpFlash(int32_t addr, int32_t len, FlashType::type t, const std::string& p) override
    {
        return Handler::dumpFlash(addr, len, t, jail(p));
    }
    void hexFileToBinFile(std::string& r, const std::string& p) override { Handler::hexFileToBinFile(r, jail(p)); }
    void binFileToBinFile(std::string& r, const std::string& p) override { Handler::binFileToBinFile(r, jail(p)); }

protected:
    std::string jail(const std::string& path) const { return rpcsupport::jail(m_dir, path); }

private:
    std::string m_dir;
};

// The processor reports each refused message through the library's output hook.
inline void silenceLibrary()
{
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
}

// Up to 16 calls, until the input is used up or a call is refused, as the server's
// connection loop runs them: its transport (with its message-size limit) and its
// protocol read the input as they read a client's connection.
inline void serveCalls(TarvexServicesProcessor& processor, const uint8_t* data, size_t size)
{
    using apache::thrift::transport::TMemoryBuffer;
    auto inBuf = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size),
                                                 TMemoryBuffer::OBSERVE);
    auto outBuf = std::make_shared<TMemoryBuffer>();
    ServiceTransportFactory transports;
    auto in = transports.getTransport(inBuf);
    auto out = transports.getTransport(outBuf);
    auto protocols = makeServiceProtocolFactory();
    auto inProto = protocols->getProtocol(in);
    auto outProto = protocols->getProtocol(out);
    try {
        for (int i = 0; i < 16 && in->peek(); ++i) {
            if (!processor.process(inProto, outProto, nullptr))
                break;
            outBuf->resetBuffer();
        }
    } catch (const apache::thrift::TException&) {
        // A malformed request ends the connection; the server catches the same.
    }
}

}  // namespace rpcsupport
