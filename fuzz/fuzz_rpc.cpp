// Requests to the RPC service: any bytes read as a stream of binary-protocol calls through
// the generated processor into the service handler, with no chip behind it.
#include <thrift/TConfiguration.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>

#include "TarvexServices.h"
#include "ServiceHandlerSimulate.h"
#include "fuzzsupport.h"
#include "servicelimits.h"

using apache::thrift::TConfiguration;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Client paths land in the fuzz scratch folder (slashes flattened), so no request reads or
// writes elsewhere; every other byte of the name reaches the handler. quit must not end the run.
std::string jail(const std::string& path)
{
    std::string flat = path;
    std::replace(flat.begin(), flat.end(), '/', '_');
    return fuzzsupport::scratchDir() + "/" + flat;
}

class FuzzHandler : public TarvexServicesHandlerSimulate {
public:
    void getUartandUSBCom(std::vector<std::string>& r, const ConnPara&, bool, int16_t) override { r.clear(); }
    void getDeviceSN(std::vector<int64_t>& r) override { r.clear(); }
    bool downloadBTFlash(const btConfigInfo&) override { return false; }
    bool BTTranceferConfig(const ConnPara&, int8_t) override { return false; }
    void quit() override {}
    bool downloadFirmware(const std::string& p) override { return TarvexServicesHandlerSimulate::downloadFirmware(jail(p)); }
    bool downloadEfuse(const std::string& p, EfuseType::type t, EfuseArea::type a) override
    {
        return TarvexServicesHandlerSimulate::downloadEfuse(jail(p), t, a);
    }
    bool downloadFlash(const std::string& p, int32_t addr, FlashType::type t) override
    {
        return TarvexServicesHandlerSimulate::downloadFlash(jail(p), addr, t);
    }
    bool dumpFlash(int32_t addr, int32_t len, FlashType::type t, const std::string& p) override
    {
        return TarvexServicesHandlerSimulate::dumpFlash(addr, len, t, jail(p));
    }
    void hexFileToBinFile(std::string& r, const std::string& p) override
    {
        TarvexServicesHandlerSimulate::hexFileToBinFile(r, jail(p));
    }
    void binFileToBinFile(std::string& r, const std::string& p) override
    {
        TarvexServicesHandlerSimulate::binFileToBinFile(r, jail(p));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogs();
    // The processor reports each refused message through the library's output hook.
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::selectProduct(0);
    // The server's message-size limit, as the transport would apply it.
    auto config = std::make_shared<TConfiguration>(64 * 1024);
    auto inBuf = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size),
                                                 TMemoryBuffer::OBSERVE, config);
    auto outBuf = std::make_shared<TMemoryBuffer>(config);
    // The server's own reader. A string longer than the input can never arrive, so its
    // limit is cut to the input size: the call fails as it would at the end of the bytes,
    // without the reader sizing a string of up to 16 MB first on every run.
    const int32_t stringLimit = std::max<int32_t>(1, std::min<int32_t>(SERVICE_MAX_STRING_BYTES, int32_t(size)));
    auto inProto = std::make_shared<servicelimits::CheckedBinaryProtocol>(inBuf, stringLimit,
                                                                          SERVICE_MAX_LIST_ELEMENTS, false, true);
    auto outProto = makeServiceProtocolFactory()->getProtocol(outBuf);
    // One handler for the whole run, as the server keeps one for all its connections.
    // Never destroyed: at exit the stand-in probe library's state may already be gone,
    // and the handler's links would close their probe into it.
    static TarvexServicesProcessor& processor = *new TarvexServicesProcessor(std::make_shared<FuzzHandler>());
    // One connection's worth of calls, until the input is used up or a call is refused.
    try {
        for (int i = 0; i < 16 && inBuf->available_read() > 0; ++i)
            if (!processor.process(inProto, outProto, nullptr))
                break;
    } catch (const apache::thrift::TException&) {
        // A malformed request ends the connection; the server catches the same.
    }
    return 0;
}
