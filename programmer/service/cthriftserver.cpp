/*
 * Runs the RPC server on its own thread. run() builds the handler through the factory, wraps it in
 * a processor over a server socket, and serves one connection at a time until stopped or failing.
 * A listen callback publishes the bound port under m_mutex and wakes waitListening, and
 * finishState records the end and wakes it too, so a waiter is not left blocked after run() ends.
 * stopServing may arrive before or after the server exists: the flag checked in run() and the
 * m_server pointer cover both cases.
 */
#include "cthriftserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <glog/logging.h>
#include <thrift/TConfiguration.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TServerSocket.h>

#include "TarvexServices.h"
#include "servicehandlerfactory.h"
#include "servicelimits.h"
#include "servicetransport.h"

using apache::thrift::TProcessor;

namespace {
constexpr int kAcceptBacklog = 1024;  // the library's own
}
using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TServerTransport;
using apache::thrift::transport::TTransportFactory;

// Uses the default listen address and the standard handler factory.
qThriftServer::qThriftServer(long port, QObject* parent)
    : qThriftServer(port, RPC_DEFAULT_LISTEN_ADDRESS, makeTarvexServicesHandler, parent) {}

qThriftServer::qThriftServer(long port, const std::string& address, HandlerFactory makeHandler, QObject* parent)
    : QThread(parent), m_port(port), m_address(address), m_makeHandler(std::move(makeHandler)) {}

qThriftServer::~qThriftServer() = default;

void qThriftServer::setTransportConfiguration(std::shared_ptr<apache::thrift::TConfiguration> config) {
  m_config = std::move(config);
}

void qThriftServer::run() {
  // The factory is called here, on the server thread, not in the constructor.
  std::shared_ptr<TarvexServicesIf> handler = m_makeHandler();
  std::shared_ptr<TProcessor> processor = std::make_shared<TarvexServicesProcessor>(handler);
  // The caller has checked the port range; the socket is given exactly that port.
  auto serverSocket = std::make_shared<TServerSocket>(m_address, static_cast<int>(m_port));
  serverSocket->setListenCallback([this](int fd) { announceListening(fd); });
  std::shared_ptr<TTransportFactory> transportFactory = std::make_shared<ServiceTransportFactory>(m_config);
  auto protocolFactory = makeServiceProtocolFactory();
  LOG(INFO) << "finish create parameter for server.";

  TSimpleServer server(processor, std::static_pointer_cast<TServerTransport>(serverSocket), transportFactory,
                       protocolFactory);
  LOG(INFO) << "finish create server";
  {
    // A stop requested before this point ends run() without serving; otherwise m_server is
    // published under the lock so stopServing can reach the server.
    QMutexLocker lock(&m_mutex);
    if (m_stopRequested) {
      lock.unlock();
      finishState(1);
      return;
    }
    m_server = &server;
  }

  try {
    server.serve();
  } catch (const std::exception& e) {
    // m_boundPort still at -1 means the listen callback never ran, so the failure came before
    // listening and the address and port are logged.
    bool listening;
    {
      QMutexLocker lock(&m_mutex);
      listening = m_boundPort >= 0;
    }
    if (!listening) {
      LOG(ERROR) << "listen failed on " << m_address << " port " << m_port << ": " << e.what();
    }
    LOG(ERROR) << "server.serve() failed.";
  } catch (...) {
    LOG(ERROR) << "server.serve() failed.";
  }
  {
    // Cleared before the server object on the stack goes out of scope, so a later stopServing does
    // not reach it.
    QMutexLocker lock(&m_mutex);
    m_server = nullptr;
  }
  // Every path through run() ends with exit status 1.
  finishState(1);
}

// The library calls back after bind and just before its own listen; the port
// is announced only once a client can connect, so listen here first (a second
// listen only sets the backlog again).
void qThriftServer::announceListening(int fd) {
  if (::listen(fd, kAcceptBacklog) != 0) return;
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int port = static_cast<int>(m_port);
  // Reads the port actually bound, which differs from m_port when m_port is 0; if getsockname
  // fails or the family is neither IPv4 nor IPv6, m_port is reported.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    if (addr.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
  }
  std::cout << "RPC Port = " << port << std::endl;
  LOG(INFO) << "RPC Port = " << port;
  QMutexLocker lock(&m_mutex);
  m_boundPort = port;
  m_stateChanged.wakeAll();
}

void qThriftServer::finishState(int status) {
  QMutexLocker lock(&m_mutex);
  m_done = true;
  m_exitStatus = status;
  m_stateChanged.wakeAll();
}

int qThriftServer::exitStatus() const {
  QMutexLocker lock(&m_mutex);
  return m_exitStatus;
}

int qThriftServer::waitListening(unsigned long timeoutMs) {
  QMutexLocker lock(&m_mutex);
  // Waits at most once and only when neither event has happened; a wake from finishState leaves
  // m_boundPort at -1, which is then returned.
  if (m_boundPort < 0 && !m_done) m_stateChanged.wait(&m_mutex, timeoutMs);
  return m_boundPort;
}

void qThriftServer::stopServing() {
  QMutexLocker lock(&m_mutex);
  m_stopRequested = true;
  // stop() runs under the same lock that run() takes before clearing m_server.
  if (m_server != nullptr) m_server->stop();
}

// Tries ports 9090 to 9109 on loopback with one socket; the first successful bind closes the
// socket and returns that port, so nothing holds the port once this returns.
bool qThriftServer::findAvailableHostPort(int& port) {
  LOG(INFO) << "enter findAvailableHostPort";
  LOG(INFO) << "start socket";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  LOG(INFO) << "end socket";
  if (fd < 0) {
    LOG(ERROR) << "socket function failed";
    return false;
  }
  for (int p = 9090; p < 9110; ++p) {
    LOG(INFO) << "start bind " << "port:" << p;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    LOG(INFO) << "end bind";
    if (rc == 0) {
      ::close(fd);
      port = p;
      LOG(INFO) << "exit findAvailableHostPort";
      return true;
    }
    LOG(INFO) << "bind failed. " << "port number: " << p;
  }
  LOG(ERROR) << "there is no available port.";
  ::close(fd);
  return false;
}
