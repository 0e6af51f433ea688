// Transport of one service connection: the library's buffered transport, with
// the consumed-message-size count restarted after every message. Without it
// one long-lived connection is cut once its messages add up to the library's
// maximum message size, although no single message comes near it.
#pragma once

#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TBufferTransports.h>

class ServiceTransport : public apache::thrift::transport::TBufferedTransport {
 public:
  ServiceTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner,
                   std::shared_ptr<apache::thrift::TConfiguration> config)
      : TBufferedTransport(std::move(inner), std::move(config)) {}

  uint32_t readEnd() override {
    uint32_t n = TBufferedTransport::readEnd();
    resetConsumedMessageSize();
    return n;
  }
};

class ServiceTransportFactory : public apache::thrift::transport::TTransportFactory {
 public:
  // A null configuration means the library's defaults.
  explicit ServiceTransportFactory(std::shared_ptr<apache::thrift::TConfiguration> config = nullptr)
      : config_(std::move(config)) {}

  std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
      std::shared_ptr<apache::thrift::transport::TTransport> trans) override {
    return std::make_shared<ServiceTransport>(std::move(trans), config_);
  }

 private:
  std::shared_ptr<apache::thrift::TConfiguration> config_;
};
