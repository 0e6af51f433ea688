// RPC getInfo round trips per second: the service handler the programmer serves against a
// handler that only fills the answer, both behind the same server, transport and protocol
// on the loopback. Logging as the programmer sets it up (INFO to a file).
#include "cthriftserver.h"
#include "servicehandlerfactory.h"
#include "servicelimits.h"
#include "TarvexServices.h"

#include <glog/logging.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

class TrivialHandler : public TarvexServicesNull {
public:
    void getInfo(ChipInfo& r) override
    {
        // The same answer as the service's, so only the work behind it differs.
        r.__set_majorVersion(3);
        r.__set_minorVersion(4);
        r.__set_buildNumber(1);
        r.__set_gitNumber(std::string(1, '\x02'));
        r.__set_success(true);
    }
};

// One server with its handler and a client connected to it over the loopback.
struct Session {
    qThriftServer server;
    std::shared_ptr<apache::thrift::transport::TBufferedTransport> transport;
    std::unique_ptr<TarvexServicesClient> client;

    explicit Session(qThriftServer::HandlerFactory factory)
        : server(0, RPC_DEFAULT_LISTEN_ADDRESS, std::move(factory))
    {
        server.start();
        const int port = server.waitListening(10000);
        if (port <= 0)
            return;
        auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
        socket->setNoDelay(true);
        transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
        client = std::make_unique<TarvexServicesClient>(makeServiceProtocolFactory()->getProtocol(transport));
        transport->open();
    }
    ~Session()
    {
        if (transport)
            transport->close();
        server.stopServing();
        server.wait(10000);
    }
    double roundTrips(int calls)
    {
        ChipInfo info;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            client->getInfo(info);
        return calls / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

}  // namespace

int main(int, char** argv)
{
    QTemporaryDir logs;
    FLAGS_log_dir = logs.path().toStdString();
    google::InitGoogleLogging(argv[0]);
    FLAGS_logbuflevel = -1;
    const int calls = 2000;
    Session trivialSession([] { return std::make_shared<TrivialHandler>(); });
    Session realSession([] { return makeTarvexServicesHandler(); });
    if (!trivialSession.client || !realSession.client) {
        std::fprintf(stderr, "rpc_bench: server did not serve\n");
        return 1;
    }
    // Rounds alternate between the two, so a load change on the machine hits both; best of each.
    double trivial = 0, real = 0;
    for (int round = 0; round < 8; ++round) {
        trivial = std::max(trivial, trivialSession.roundTrips(calls));
        real = std::max(real, realSession.roundTrips(calls));
    }
    const double ratio = real / trivial;
    std::printf("ROW\tRPC getInfo round trips/s vs trivial handler\t%.0f%% (%.0f/s)\t>= 90%%\t%s\n", ratio * 100,
                real, ratio >= 0.9 ? "met" : "NOT met");
    return 0;
}
