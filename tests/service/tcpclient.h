// Reaching a service over TCP, as a client program does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "TarvexServices.h"

namespace servicetest {

using Bytes = std::vector<uint8_t>;

// The generated client over one connection, with the buffered transport and
// binary protocol the service speaks.
struct TcpClient {
  std::shared_ptr<apache::thrift::transport::TSocket> socket;
  std::shared_ptr<apache::thrift::transport::TTransport> transport;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
  std::unique_ptr<TarvexServicesClient> client;

  TcpClient(const std::string& host, int port);
  ~TcpClient();
  TarvexServicesClient* operator->() { return client.get(); }
};

// A plain socket for bytes the generated client never sends.
class RawConnection {
 public:
  RawConnection(const std::string& host, int port);
  ~RawConnection();
  bool connected() const { return fd_ >= 0; }
  bool send(const Bytes& bytes);
  // Bytes the peer sends until it closes or timeoutMs passes; closed tells which.
  Bytes receiveUntilClosed(int timeoutMs, bool* closed);

 private:
  int fd_ = -1;
};

// Sends request on a connection of its own (the peer may close before all of
// it is sent) and tells whether the peer closed that connection without a
// byte of reply within timeoutMs.
bool closedWithoutReply(const std::string& host, int port, const Bytes& request, int timeoutMs = 10000);

// A socket listening on a free loopback port, to make that port busy; the
// port goes to *port. Close the result when done.
int holdLoopbackPort(int* port);

// Whether a TCP connection to host:port is accepted.
bool canConnect(const std::string& host, int port);
// An IPv4 address of this machine other than loopback, or "" when it has none.
std::string nonLoopbackAddress();

// Requests the generated client cannot write: a method header with a raw type
// byte, and a call whose first field carries a raw type byte. Both are the
// 22-byte requests the type check is about.
Bytes messageTypeRequest(uint8_t typeByte);   // "isConnectd" with message type byte
Bytes fieldTypeRequest(uint8_t typeByte);     // "getInfo" call, first field of type byte
Bytes unknownMethodCall(const std::string& name, int32_t seqid);

// Requests that ask the server for memory. commitFirmware with `events`
// events whose chipimg each announces `imagesEach` images, every image sent
// as its field stop alone (only the first `eventsWithImages` carry images,
// the rest are empty events); downloadFirmware whose path announces
// `announced` bytes, `sent` of them following; getInfo whose arguments repeat
// one i32 field `fields` times.
Bytes imageFloodCommit(int events, int imagesEach, int eventsWithImages = 1 << 30);
Bytes hugePathCall(uint32_t announced, uint32_t sent);
Bytes repeatedFieldCall(int fields);

// Calls a method the service does not have over the client's connection and
// reads the answer: the exception's type, or -1 when the answer is no exception.
int callUnknownMethod(TcpClient& c, const std::string& name);

}  // namespace servicetest
