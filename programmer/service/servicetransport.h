// Transport of one service connection: the library's buffered transport with
// a message-size limit that it really applies.
//
// The library counts only the bytes of strings it could borrow from its
// buffer, so neither its size check nor its limit sees most of a message.
// This transport counts every byte the protocol takes, which lets the service
// protocol refuse a string or list the rest of the message cannot hold
// (servicelimits.h), and ends a message that grows past the limit. The count
// starts again with every message: one long-lived connection is never cut
// because its messages add up to the limit.
#pragma once

#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TVirtualTransport.h>

#include "servicelimits.h"

class ServiceTransport
    : public apache::thrift::transport::TVirtualTransport<ServiceTransport,
                                                          apache::thrift::transport::TBufferedTransport> {
 public:
  ServiceTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner,
                   std::shared_ptr<apache::thrift::TConfiguration> config)
      : TVirtualTransport(inner, config) {}

  uint32_t read(uint8_t* buf, uint32_t len) {
    uint32_t n = TBufferedTransport::read(buf, len);
    countConsumedMessageBytes(n);
    return n;
  }
  uint32_t readAll(uint8_t* buf, uint32_t len) {
    checkReadBytesAvailable(len);
    uint32_t n = TBufferedTransport::readAll(buf, len);
    countConsumedMessageBytes(n);
    return n;
  }
  // Borrowed bytes are counted by consume().

  uint32_t readEnd() override {
    uint32_t n = TBufferedTransport::readEnd();
    resetConsumedMessageSize();
    return n;
  }
};

// The service's own limits: SERVICE_MAX_MESSAGE_BYTES per message.
inline std::shared_ptr<apache::thrift::TConfiguration> makeServiceConfiguration() {
  return std::make_shared<apache::thrift::TConfiguration>(SERVICE_MAX_MESSAGE_BYTES);
}

class ServiceTransportFactory : public apache::thrift::transport::TTransportFactory {
 public:
  // A null configuration means the service's own.
  explicit ServiceTransportFactory(std::shared_ptr<apache::thrift::TConfiguration> config = nullptr)
      : config_(config ? std::move(config) : makeServiceConfiguration()) {}

  std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
      std::shared_ptr<apache::thrift::transport::TTransport> trans) override {
    return std::make_shared<ServiceTransport>(std::move(trans), config_);
  }

 private:
  std::shared_ptr<apache::thrift::TConfiguration> config_;
};
