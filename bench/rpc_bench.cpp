// RPC getInfo round trips per second: the service handler the programmer serves, connected
// to a simulated chip through the stand-in probe library as a client's connect leaves it (so
// each getInfo asks the chip and logs its lines), against a handler that only fills the same
// answer; both behind the same server, transport and protocol on the loopback. Logging as the
// programmer sets it up (INFO to a file, every line written at once).
#include "ServiceHandler.h"
#include "chipInfo/chipinfo.h"
#include "chip/chip.h"
#include "cthriftserver.h"
#include "jlink/simprobe.h"
#include "link/sleeper.h"
#include "servicelimits.h"
#include "TarvexServices.h"
#include "benchsetup.h"

#include <glog/logging.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

class TrivialHandler : public TarvexServicesNull {
public:
    explicit TrivialHandler(const std::atomic<bool>& chipAnswers) : m_chipAnswers(chipAnswers) {}
    // The served handler's answer, so only the work behind it differs.
    void getInfo(ChipInfo& r) override { r.__set_success(m_chipAnswers.load()); }

private:
    const std::atomic<bool>& m_chipAnswers;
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

// Rounds alternate between the two, so a load change on the machine hits both; best of each.
double bestRatio(Session& trivialSession, Session& realSession, double& real)
{
    const int calls = 2000;
    double trivial = 0;
    real = 0;
    for (int round = 0; round < 8; ++round) {
        trivial = std::max(trivial, trivialSession.roundTrips(calls));
        real = std::max(real, realSession.roundTrips(calls));
    }
    return real / trivial;
}

int main()
{
    QTemporaryDir work;
    if (!startLikeProgrammer(work))
        return 1;

    simprobe::Scenario scenario;
    scenario.family = CHIP_TARVEX2BT;
    simprobe::configure(scenario);
    const sim::Profile& profile = *simprobe::chip()->profile();
    auto served = std::make_shared<TarvexServicesHandler>();
    served->setFlashSize(profile.flashBase, profile.flashSize / 1024, CHIP_TARVEX2BT);
    std::atomic<bool> chipAnswers{false};
    Session trivialSession([&chipAnswers] { return std::make_shared<TrivialHandler>(chipAnswers); });
    Session realSession([served] { return served; });
    if (!trivialSession.client || !realSession.client) {
        std::fprintf(stderr, "rpc_bench: server did not serve\n");
        return 1;
    }

    // Before a connect the handler answers at once, without the chip and without a log line:
    // what the server and handler add by themselves.
    double real = 0;
    const double unlinked = bestRatio(trivialSession, realSession, real);
    const double unlinkedRate = real;

    {
        // The connect's fixed pauses are no part of a round trip. The server is idle
        // between rounds, so the handler is connected from here.
        ScopedSleeper quick([](unsigned int) {});
        ConnPara para;
        para.speed = 4000;
        ChipInfo info;
        if (!served->connect(ConnType::SWD, para) || (served->getInfo(info), !info.success)) {
            std::fprintf(stderr, "rpc_bench: the served handler did not reach the simulated chip\n");
            return 1;
        }
    }
    chipAnswers = true;
    const double ratio = bestRatio(trivialSession, realSession, real);
    const double loggedRate = real;
    // The same with the log quiet: what the unbuffered INFO lines cost each round trip.
    FLAGS_minloglevel = google::GLOG_ERROR;
    const double quiet = bestRatio(trivialSession, realSession, real);
    FLAGS_minloglevel = google::GLOG_INFO;
    std::printf("ROW\tRPC getInfo round trips/s vs trivial handler\t%.0f%% (%.0f/s)\t>= 90%%\t%s\n", ratio * 100,
                loggedRate, ratio >= 0.9 ? "met" : "NOT met");
    std::printf("ROW\t  the same with the log quiet\t%.0f%% (%.0f/s)\t-\t-\n", quiet * 100, real);
    std::printf("ROW\t  the same before connect (no chip, no log line)\t%.0f%% (%.0f/s)\t-\t-\n", unlinked * 100,
                unlinkedRate);
    return 0;
}
