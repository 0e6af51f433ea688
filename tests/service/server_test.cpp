// The server thread over TCP, with a handler given through its factory: what
// a client sees of the port, refusals, failures and one long connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/TConfiguration.h>

#include "cthriftserver.h"
#include "servicelimits.h"
#include "stub_handler.h"
#include "tcpclient.h"

namespace servicetest {
namespace {

using apache::thrift::TApplicationException;
using namespace apache::thrift::protocol;

struct ServerFixture : ::testing::Test {
  std::shared_ptr<idltest::StubHandler> stub = std::make_shared<idltest::StubHandler>();
  std::unique_ptr<qThriftServer> server;
  int port = -1;

  void start(long wanted = 0, const std::string& address = RPC_DEFAULT_LISTEN_ADDRESS,
             std::shared_ptr<apache::thrift::TConfiguration> config = nullptr) {
    auto handler = stub;
    server = std::make_unique<qThriftServer>(wanted, address, [handler] { return handler; });
    if (config) server->setTransportConfiguration(config);
    server->start();
    port = server->waitListening(10000);
  }
  void TearDown() override {
    if (server) {
      server->stopServing();
      EXPECT_TRUE(server->wait(10000));
    }
  }
};

TEST_F(ServerFixture, PortZeroListensOnAFreePortAndServes) {
  start();
  ASSERT_GT(port, 0);
  TcpClient c("127.0.0.1", port);
  ChipInfo info;
  c->getInfo(info);
  EXPECT_EQ(info, idltest::StubHandler::chipInfo());
  EXPECT_TRUE(c->isConnectd());
}

TEST_F(ServerFixture, HandlerExceptionIsAnsweredAndTheConnectionGoesOn) {
  start();
  ASSERT_GT(port, 0);
  stub->throwIn = "getInfo";
  stub->throwText = "out of memory in the middle";
  TcpClient c("127.0.0.1", port);
  ChipInfo info;
  try {
    c->getInfo(info);
    ADD_FAILURE() << "no exception reply";
  } catch (const TApplicationException& e) {
    EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN);
    EXPECT_STREQ(e.what(), "out of memory in the middle");
  }
  stub->throwIn.clear();
  EXPECT_TRUE(c->isConnectd());
}

TEST_F(ServerFixture, UnknownMethodGetsUnknownMethodAndTheNextCallWorks) {
  start();
  ASSERT_GT(port, 0);
  TcpClient c("127.0.0.1", port);
  TProtocol& p = *c.protocol;
  p.writeMessageBegin("eraseEverything", T_CALL, 41);
  p.writeStructBegin("args");
  p.writeFieldBegin("x", T_STRING, 1);
  p.writeString("ignored");
  p.writeFieldEnd();
  p.writeFieldStop();
  p.writeStructEnd();
  p.writeMessageEnd();
  c.transport->flush();
  std::string name;
  TMessageType type;
  int32_t seqid = 0;
  p.readMessageBegin(name, type, seqid);
  EXPECT_EQ(name, "eraseEverything");
  EXPECT_EQ(type, T_EXCEPTION);
  EXPECT_EQ(seqid, 41);
  TApplicationException x;
  x.read(&p);
  p.readMessageEnd();
  EXPECT_EQ(x.getType(), TApplicationException::UNKNOWN_METHOD);
  EXPECT_STREQ(x.what(), "Invalid method name: 'eraseEverything'");
  EXPECT_TRUE(c->isConnectd());
}

// Requests the server refuses: no reply, that connection closed, the handler
// never called, the next client served. Unknown type bytes; and requests
// that would make the server size lists and strings from what the client
// announces. The first of those is 200 events whose images, 65,536 each, are
// one byte apiece: 13 MB on the wire that the generated reader once grew to
// over a gigabyte. The peak memory they leave is measured in
// served_memory_test.
TEST_F(ServerFixture, RefusedRequestsCloseOnlyTheirConnection) {
  start();
  ASSERT_GT(port, 0);
  struct Case {
    const char* what;
    Bytes request;
  } cases[] = {
      {"message type 0x65", messageTypeRequest(0x65)},
      {"message type 0x00", messageTypeRequest(0x00)},
      {"field type 0x65", fieldTypeRequest(0x65)},
      {"field type 0xFF", fieldTypeRequest(0xFF)},
      {"200 events of 65,536 images", imageFloodCommit(200, 65536)},
      {"a 16 MB path, all of it sent", hugePathCall(SERVICE_MAX_STRING_BYTES, SERVICE_MAX_STRING_BYTES)},
      {"a path just past the message size, nothing sent", hugePathCall(SERVICE_MAX_MESSAGE_BYTES, 0)},
      {"arguments of 40,000 repeated fields", repeatedFieldCall(40000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(closedWithoutReply("127.0.0.1", port, c.request));
    TcpClient next("127.0.0.1", port);
    EXPECT_TRUE(next->isConnectd());
  }
  for (const std::string& call : stub->calls) EXPECT_EQ(call.rfind("isConnectd", 0), 0u) << call;
}

// The consumed-size count starts again with each message, so many small
// calls on one connection pass a message-size limit they add up to.
TEST_F(ServerFixture, OneLongConnectionOutlivesTheMessageSizeLimit) {
  start(0, RPC_DEFAULT_LISTEN_ADDRESS, std::make_shared<apache::thrift::TConfiguration>(1024));
  ASSERT_GT(port, 0);
  TcpClient c("127.0.0.1", port);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(c->isConnectd()) << "call " << i;
  }
  // One message above the limit is still refused.
  std::string big(2048, 'x');
  EXPECT_ANY_THROW(c->downloadFirmware(big));
}

// The largest request a client has a use for passes: thirty "add" events,
// each with a path of the longest kind.
TEST_F(ServerFixture, ALongCommitBatchIsServed) {
  start();
  ASSERT_GT(port, 0);
  std::vector<CommitEvent> events(30);
  for (size_t i = 0; i < events.size(); ++i) {
    events[i].action = "add";
    events[i].path = "/" + std::string(4094, static_cast<char>('a' + i % 26));
  }
  TcpClient c("127.0.0.1", port);
  std::vector<CommitEvent> results;
  c->commitFirmware(results, events);
  ASSERT_EQ(results.size(), events.size());
  EXPECT_EQ(results.back().path, events.back().path);
  EXPECT_TRUE(results.back().result);
}

TEST_F(ServerFixture, PortInUseEndsTheThreadWithStatusOne) {
  int busyPort = 0;
  const int holder = holdLoopbackPort(&busyPort);
  ASSERT_GE(holder, 0);
  start(busyPort);
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(server->wait(10000));
  EXPECT_EQ(server->exitStatus(), 1);
  ::close(holder);
}

TEST_F(ServerFixture, LoopbackUnlessAnAddressIsNamed) {
  const std::string outside = nonLoopbackAddress();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  start();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(canConnect("127.0.0.1", port));
  EXPECT_FALSE(canConnect(outside, port));
  server->stopServing();
  ASSERT_TRUE(server->wait(10000));

  start(0, "0.0.0.0");
  ASSERT_GT(port, 0);
  EXPECT_TRUE(canConnect(outside, port));
}

}  // namespace
}  // namespace servicetest
