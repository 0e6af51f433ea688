// Requests to the RPC service: any bytes read as a stream of binary-protocol calls through
// the generated processor into the simulated service handler, with no chip behind it.
#include "ServiceHandlerSimulate.h"
#include "rpcsupport.h"

namespace {

// The listings of ports, probes and Bluetooth are left to a subclass of the simulated handler.
class FuzzHandler : public rpcsupport::JailedHandler<TarvexServicesHandlerSimulate> {
public:
    FuzzHandler() : JailedHandler(fuzzsupport::scratchDir()) {}
    void getUartandUSBCom(std::vector<std::string>& r, const ConnPara&, bool, int16_t) override { r.clear(); }
    void getDeviceSN(std::vector<int64_t>& r) override { r.clear(); }
    bool downloadBTFlash(const btConfigInfo&) override { return false; }
    bool BTTranceferConfig(const ConnPara&, int8_t) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogs();
    rpcsupport::silenceLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::selectProduct(0);
    // One handler for the whole run, as the server keeps one for all its connections.
    // Never destroyed: at exit the stand-in probe library's state may already be gone,
    // and the handler's links would close their probe into it.
    static TarvexServicesProcessor& processor = *new TarvexServicesProcessor(std::make_shared<FuzzHandler>());
    rpcsupport::serveCalls(processor, data, size);
    return 0;
}
