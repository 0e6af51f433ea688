// RPC getInfo round trips as a client sees them: `programmer thriftserver 0` as a process,
// with a Tarvex II BT chip connected over SWD through the stand-in probe library (so each
// getInfo asks the chip and logs its lines, in the log folder as the programmer sets it up),
// against rpc_trivial_server, a process with the same server, transport and protocol whose
// getInfo only fills the answer. One client holds a connection to each server. Two more
// programmer processes explain the cost: one with GLOG_minloglevel=2, one never connected.
//
// The servers are measured in short slots of a few hundred calls, each against the trivial
// server in a block A B B A (served, trivial, trivial, served), the next block the other way
// round, so neither a drift of the machine's load nor the order favours one side; a row is
// the median of its blocks' ratios. The control row is a second trivial server measured the
// same way: it reads about 100 %, and its spread is what the other rows can be trusted to.
//   rpc_bench [--first served|trivial]   (every block starts with that side; by default
//                                         the blocks alternate)
#include "TarvexServices.h"
#include "benchprocess.h"
#include "servicelimits.h"
#include "stubcopy.h"

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <poll.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;

constexpr int kRounds = 40;
constexpr int kSlotCalls = 300;
constexpr int kWarmCalls = 20;  // before each slot: the server's thread is awake again
constexpr double kControlLow = 0.80, kControlHigh = 1.25;
constexpr double kTarget = 0.90;

bool fail(const std::string& what)
{
    std::fprintf(stderr, "rpc_bench: %s\n", what.c_str());
    return false;
}

// A server process and one client connected to it.
class Server {
public:
    explicit Server(std::string name) : m_name(std::move(name)) {}
    ~Server() { stop(); }

    // Starts the program in folder and waits for its "RPC Port = " line.
    bool start(const std::vector<std::string>& args, const std::string& folder,
               const std::vector<std::string>& extraEnv = {})
    {
        m_pid = spawnProcess(args, folder, extraEnv, m_out);
        if (m_pid < 0)
            return fail("cannot start " + args[0]);

        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int port = -1;
        while (port < 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
            const size_t at = text.find("RPC Port = ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                port = std::atoi(text.c_str() + at + 11);
        }
        if (port <= 0)
            return fail(m_name + " did not listen: " + text);
        // Whatever else it prints is read, so it never waits on a full pipe.
        m_drain = std::thread([fd = m_out] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EINTR))
                    break;
            }
        });

        auto socket = std::make_shared<TSocket>("127.0.0.1", port);
        m_transport = std::make_shared<TBufferedTransport>(socket);
        client = std::make_unique<TarvexServicesClient>(makeServiceProtocolFactory()->getProtocol(m_transport));
        try {
            m_transport->open();
        } catch (const apache::thrift::TException& e) {
            return fail(m_name + ": " + e.what());
        }
        return true;
    }

    // Seconds for calls getInfo round trips, after a few to wake the server.
    double time(int calls)
    {
        ChipInfo info;
        for (int i = 0; i < kWarmCalls; ++i)
            client->getInfo(info);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            client->getInfo(info);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    void stop()
    {
        if (m_transport && m_transport->isOpen())
            m_transport->close();
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_drain.joinable())
            m_drain.join();
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }

    const std::string& name() const { return m_name; }
    std::unique_ptr<TarvexServicesClient> client;

private:
    std::string m_name;
    pid_t m_pid = -1;
    int m_out = -1;
    std::thread m_drain;
    std::shared_ptr<TBufferedTransport> m_transport;
};

// A programmer's working folder: the DFU stub folders and the stand-in's scenario.
bool prepareFolder(const QString& folder, std::string& scenario)
{
    if (!QDir().mkpath(folder) || !copyStubFolders(folder))
        return fail("cannot prepare " + folder.toStdString());
    QFile f(folder + "/probe.json");
    if (!f.open(QIODevice::WriteOnly) || f.write("{ \"family\": 5 }\n") <= 0)
        return fail("cannot write the probe scenario");
    scenario = "TARVEX_SIMPROBE_SCENARIO=" + f.fileName().toStdString();
    return true;
}

// What a client does before using the chip: the chip's description, then the SWD link.
bool connectChip(Server& s)
{
    try {
        s.client->setFlashSize(0x00200000, 1024, 5);
        ConnPara para;
        para.__set_speed(4000);
        ChipInfo info;
        if (!s.client->connect(ConnType::SWD, para))
            return fail(s.name() + ": connect over SWD failed");
        s.client->getInfo(info);
        return info.success || fail(s.name() + ": getInfo after connect failed");
    } catch (const apache::thrift::TException& e) {
        return fail(s.name() + ": " + e.what());
    }
}

std::vector<int> allowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &allowed))
                cpus.push_back(i);
    return cpus;
}

// This thread, and the processes it starts from here on, run on cpu alone.
void pinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

struct Row {
    Server* server;
    const char* label;
    std::vector<double> ratios;  // served rate / trivial rate, one per block
    std::vector<double> rates;   // served round trips per second, one per block
};

}  // namespace

int main(int argc, char** argv)
{
    // 0: blocks alternate which side starts; 1: the served side starts; 2: the trivial one.
    int first = 0;
    if (argc == 3 && std::strcmp(argv[1], "--first") == 0 && std::strcmp(argv[2], "served") == 0)
        first = 1;
    else if (argc == 3 && std::strcmp(argv[1], "--first") == 0 && std::strcmp(argv[2], "trivial") == 0)
        first = 2;
    else if (argc != 1) {
        std::fprintf(stderr, "usage: rpc_bench [--first served|trivial]\n");
        return 2;
    }

    QTemporaryDir work;
    if (!work.isValid())
        return fail("no temporary folder"), 1;
    const std::string root = work.path().toStdString();
    std::string logged, quiet, unlinked;
    if (!prepareFolder(work.filePath("logged"), logged) || !prepareFolder(work.filePath("quiet"), quiet) ||
        !prepareFolder(work.filePath("unlinked"), unlinked))
        return 1;

    // The servers share one processor and the client has another (one for all when there is
    // only one): left to the scheduler, a server that lands beside the client answers several
    // times faster than one that does not, whichever it is.
    const std::vector<int> cpus = allowedCpus();
    if (!cpus.empty())
        pinTo(cpus[cpus.size() > 1 ? 1 : 0]);
    Server trivial("the trivial server"), control("the second trivial server"),
        served("programmer thriftserver"), servedQuiet("programmer thriftserver, log quiet"),
        servedUnlinked("programmer thriftserver, no connect");
    const std::vector<std::string> programmer = {PROGRAMMER_PATH, "thriftserver", "0"};
    if (!trivial.start({TRIVIAL_SERVER_PATH}, root) || !control.start({TRIVIAL_SERVER_PATH}, root) ||
        !served.start(programmer, root + "/logged", {logged}) ||
        !servedQuiet.start(programmer, root + "/quiet", {quiet, "GLOG_minloglevel=2"}) ||
        !servedUnlinked.start(programmer, root + "/unlinked", {unlinked}) || !connectChip(served) ||
        !connectChip(servedQuiet))
        return 1;

    if (!cpus.empty())
        pinTo(cpus[0]);
    std::vector<Row> rows = {
        {&control, "RPC getInfo control: trivial server against itself", {}, {}},
        {&served, "RPC getInfo round trips/s vs trivial server", {}, {}},
        {&servedQuiet, "  the same with the log quiet", {}, {}},
        {&servedUnlinked, "  the same before connect (no chip, no log line)", {}, {}},
    };
    try {
        for (int round = 0; round < kRounds; ++round) {
            const bool servedFirst = first == 0 ? round % 2 == 0 : first == 1;
            for (Row& row : rows) {
                Server& a = servedFirst ? *row.server : trivial;
                Server& b = servedFirst ? trivial : *row.server;
                const double a1 = a.time(kSlotCalls), b1 = b.time(kSlotCalls);
                const double b2 = b.time(kSlotCalls), a2 = a.time(kSlotCalls);
                const double servedTime = servedFirst ? a1 + a2 : b1 + b2;
                const double trivialTime = servedFirst ? b1 + b2 : a1 + a2;
                row.ratios.push_back(trivialTime / servedTime);
                row.rates.push_back(2 * kSlotCalls / servedTime);
            }
        }
    } catch (const apache::thrift::TException& e) {
        return fail(std::string("a round trip failed: ") + e.what()), 1;
    }

    const std::vector<double>& c = rows[0].ratios;
    const double controlMedian = quantile(c, 0.5);
    const bool controlHolds = controlMedian >= kControlLow && controlMedian <= kControlHigh;
    std::printf("ROW\t%s\t%.0f%% (%.0f-%.0f%%)\t%.0f-%.0f%%\t%s\n", rows[0].label, controlMedian * 100,
                quantile(c, 0.25) * 100, quantile(c, 0.75) * 100, kControlLow * 100, kControlHigh * 100,
                controlHolds ? "holds" : "FAILED: machine too noisy");
    for (size_t i = 1; i < rows.size(); ++i) {
        const double ratio = quantile(rows[i].ratios, 0.5);
        const char* verdict = !controlHolds ? "no verdict (control failed)"
                              : i != 1      ? "-"
                              : ratio >= kTarget ? "met"
                                                 : "NOT met";
        std::printf("ROW\t%s\t%.0f%% (%.0f/s)\t%s\t%s\n", rows[i].label, ratio * 100, quantile(rows[i].rates, 0.5),
                    i == 1 ? ">= 90%" : "-", verdict);
    }
    return 0;
}
