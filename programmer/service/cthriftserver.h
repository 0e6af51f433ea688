// The one thread of RPC mode: serves TarvexServices to one client at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

namespace apache {
namespace thrift {
class TConfiguration;
namespace server {
class TSimpleServer;
}
}  // namespace thrift
}  // namespace apache
class TarvexServicesIf;

// Loopback unless the operator names another address.
constexpr const char* RPC_DEFAULT_LISTEN_ADDRESS = "127.0.0.1";

class qThriftServer : public QThread {
  Q_OBJECT

 public:
  // Builds the handler on the server thread, which then owns it.
  using HandlerFactory = std::function<std::shared_ptr<TarvexServicesIf>()>;

  explicit qThriftServer(long port, QObject* parent = nullptr);
  qThriftServer(long port, const std::string& address, HandlerFactory makeHandler, QObject* parent = nullptr);
  ~qThriftServer() override;

  bool findAvailableHostPort(int& port);

  // Exit status for the process once the thread has ended: serving that stops
  // (listen refused included) leaves no service behind, so 1.
  int exitStatus() const;
  // The port bound once listening; waits up to timeoutMs for it, -1 if the
  // server did not get that far.
  int waitListening(unsigned long timeoutMs);
  // Stops serving; run() then returns. For an orderly end in tests.
  void stopServing();

  // Test seam: replaces the service's transport configuration (its message-size limit).
  void setTransportConfiguration(std::shared_ptr<apache::thrift::TConfiguration> config);

 protected:
  void run() override;

 private:
  void announceListening(int fd);
  void finishState(int status);

  long m_port;
  std::string m_address;
  HandlerFactory m_makeHandler;
  std::shared_ptr<apache::thrift::TConfiguration> m_config;

  mutable QMutex m_mutex;
  QWaitCondition m_stateChanged;
  int m_boundPort = -1;
  bool m_done = false;
  int m_exitStatus = 0;
  bool m_stopRequested = false;
  apache::thrift::server::TSimpleServer* m_server = nullptr;
};
