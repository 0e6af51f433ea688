// The baseline of the RPC benchmark: the programmer's server, transport and protocol with a
// handler whose getInfo only fills the answer (no chip, no log line). Prints "RPC Port = N"
// like `programmer thriftserver 0` and serves until it is stopped.
#include "cthriftserver.h"
#include "TarvexServices.h"

#include <memory>

namespace {

class TrivialHandler : public TarvexServicesNull {
public:
    void getInfo(ChipInfo& r) override { r.__set_success(true); }
};

}  // namespace

int main()
{
    qThriftServer server(0, RPC_DEFAULT_LISTEN_ADDRESS, [] { return std::make_shared<TrivialHandler>(); });
    server.start();
    server.wait();
    return server.exitStatus();
}
