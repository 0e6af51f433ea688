// The clients' side: replies without a result, replies that answer another
// call, and the concurrent client's sequence ids and failure state.
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <thrift/transport/TVirtualTransport.h>

#include "TarvexServices.h"
#include "samples.h"
#include "wire_util.h"

namespace idltest {
namespace {

using namespace apache::thrift::protocol;
using apache::thrift::TApplicationException;
using apache::thrift::async::TConcurrentClientSyncInfo;
using apache::thrift::transport::TTransportException;

// The body bytes go between the header and the message end as given, so a test can send
// hand-encoded results, including malformed ones.
void writeReply(Pipe& p, const std::string& name, TMessageType type, int32_t seqid, const Bytes& body) {
  p.proto->writeMessageBegin(name, type, seqid);
  p.append(body);
  p.proto->writeMessageEnd();
}

TEST(IdlClient, ReplyWithoutResultFieldFailsEveryMethodThatHasOne) {
  // Bodies read as binary-protocol fields: "00" is only the stop byte; "0B 00 00 00 00 00 00 00"
  // is field 0 as an empty string, skipped by a method expecting a list; "0F 00 00 0A 00 00 00 00
  // 00" is field 0 as an empty list of i64; "02 00 00 01 00" is field 0 as bool true.
  struct Case {
    const char* name;
    Bytes body;
    std::function<void(TarvexServicesClient&)> recv;
    // fails is false for the void methods setFlashSize and setNVDSSectors, which pass with or
    // without a field 0.
    bool fails;
  } cases[] = {
      {"getInfo", hex("00"), [](TarvexServicesClient& c) { ChipInfo r; c.recv_getInfo(r); }, true},
      {"connect", hex("00"), [](TarvexServicesClient& c) { c.recv_connect(); }, true},
      {"dumpEfuse", hex("00"), [](TarvexServicesClient& c) { std::string r; c.recv_dumpEfuse(r); }, true},
      // a list result sent as another type counts as missing
      {"getUartCom", hex("0B 00 00 00 00 00 00 00"),
       [](TarvexServicesClient& c) { std::vector<std::string> r; c.recv_getUartCom(r); }, true},
      {"getDeviceSN", hex("0F 00 00 0A 00 00 00 00 00"),  // an empty list is a result
       [](TarvexServicesClient& c) { std::vector<int64_t> r{7}; c.recv_getDeviceSN(r); EXPECT_TRUE(r.empty()); },
       false},
      {"setFlashSize", hex("02 00 00 01 00"), [](TarvexServicesClient& c) { c.recv_setFlashSize(); }, false},
      {"setNVDSSectors", hex("00"), [](TarvexServicesClient& c) { c.recv_setNVDSSectors(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe in, out;
    // in carries replies to the client and out collects its requests.
    TarvexServicesClient client(in.proto, out.proto);
    writeReply(in, c.name, T_REPLY, 0, c.body);
    if (!c.fails) {
      EXPECT_NO_THROW(c.recv(client));
    } else {
      try {
        c.recv(client);
        ADD_FAILURE() << "no exception";
      } catch (const TApplicationException& x) {
        EXPECT_EQ(x.getType(), TApplicationException::MISSING_RESULT);
        EXPECT_EQ(std::string(x.what()), std::string(c.name) + " failed: unknown result");
      }
    }
    // A failed read must still have consumed the whole reply.
    EXPECT_EQ(in.unread(), 0u);
  }
}

TEST(IdlClient, ServerExceptionReachesTheCaller) {
  Pipe in, out;
  TarvexServicesClient client(in.proto, out.proto);
  Pipe body;
  // The exception is encoded into its own pipe and sent as a T_EXCEPTION body; the client must
  // rethrow it with type and text intact.
  TApplicationException(TApplicationException::UNKNOWN_METHOD, "Invalid method name: 'getInfo'").write(body.proto.get());
  writeReply(in, "getInfo", T_EXCEPTION, 0, body.bytes());
  try {
    ChipInfo r;
    client.recv_getInfo(r);
    ADD_FAILURE() << "no exception";
  } catch (const TApplicationException& x) {
    EXPECT_EQ(x.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_EQ(std::string(x.what()), "Invalid method name: 'getInfo'");
  }
}

// A reply of the wrong kind or for another method is consumed and refused; the
// client does not go on to read the next message as its answer.
TEST(IdlClient, ReplyThatAnswersAnotherCallIsRefused) {
  struct Case {
    const char* what;
    const char* name;
    TMessageType type;
  } cases[] = {
      {"another method's reply", "getFlashId", T_REPLY},
      {"a call instead of a reply", "isConnectd", T_CALL},
      {"a one-way message", "isConnectd", T_ONEWAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe in, out;
    TarvexServicesClient client(in.proto, out.proto);
    // The first body is field 0 holding the string "AB"; the message behind it is a correct
    // isConnectd reply holding true.
    writeReply(in, c.name, c.type, 0, hex("0B 00 00 00 00 00 02 41 42 00"));
    writeReply(in, "isConnectd", T_REPLY, 0, hex("02 00 00 01 00"));
    try {
      client.recv_isConnectd();
      ADD_FAILURE() << "no exception";
    } catch (const TProtocolException& x) {
      EXPECT_EQ(x.getType(), TProtocolException::INVALID_DATA);
    }
    // The refused message was consumed whole; the stream is still in step.
    EXPECT_TRUE(client.recv_isConnectd());
    EXPECT_EQ(in.unread(), 0u);
  }
}

TEST(IdlClient, PlainClientSendsSequenceIdZeroAndAcceptsAnyBack) {
  Pipe in, out;
  TarvexServicesClient client(in.proto, out.proto);
  // The plain client stamps 0 on every request and, as the reply with id 12345 shows, does not
  // compare the id it gets back.
  client.send_isConnectd();
  client.send_getInfo();
  Pipe sent(out.bytes());
  EXPECT_EQ(readMessage(sent).seqid, 0);
  EXPECT_EQ(readMessage(sent).seqid, 0);
  writeReply(in, "isConnectd", T_REPLY, 12345, hex("02 00 00 01 00"));
  EXPECT_TRUE(client.recv_isConnectd());
}

// A transport whose flush can be made to fail; it keeps what was written.
class FlakyTransport : public apache::thrift::transport::TVirtualTransport<FlakyTransport> {
 public:
  bool failFlush = false;
  Bytes written;
  // Reading always fails, so no reply can ever arrive; only the sending side is exercised.
  uint32_t read(uint8_t*, uint32_t) { throw TTransportException(TTransportException::END_OF_FILE); }
  void write(const uint8_t* buf, uint32_t len) { written.insert(written.end(), buf, buf + len); }
  void flush() override {
    if (failFlush) throw TTransportException(TTransportException::NOT_OPEN, "link lost");
  }
};

TEST(IdlConcurrentClient, EachMessageCarriesTheIdItsSendReturns) {
  Pipe in, out;
  // The shared TConcurrentClientSyncInfo supplies the sequence ids each send returns.
  TarvexServicesConcurrentClient client(in.proto, out.proto, std::make_shared<TConcurrentClientSyncInfo>());
  int32_t a = client.send_getInfo();
  int32_t b = client.send_setNVDSSectors(3);
  // quit is one-way: it returns no id and goes out as T_ONEWAY with id 0.
  client.quit();
  EXPECT_NE(a, b);
  Pipe sent(out.bytes());
  MessageSeen m1 = readMessage(sent), m2 = readMessage(sent), m3 = readMessage(sent);
  EXPECT_EQ(m1.name, "getInfo");
  EXPECT_EQ(m1.seqid, a);
  EXPECT_EQ(m2.name, "setNVDSSectors");
  EXPECT_EQ(m2.seqid, b);
  EXPECT_EQ(m3.name, "quit");
  EXPECT_EQ(m3.type, T_ONEWAY);
  EXPECT_EQ(m3.seqid, 0);

  Pipe info;
  ChipInfo chip;
  chip.gitNumber = "abc";
  chip.success = true;
  TarvexServices_getInfo_result result;
  result.success = chip;
  result.__isset.success = true;
  result.write(info.proto.get());
  writeReply(in, "getInfo", T_REPLY, a, info.bytes());
  ChipInfo got;
  // The reply carries id a, and passing a tells recv_getInfo which call it answers.
  client.recv_getInfo(got, a);
  EXPECT_EQ(got, chip);
}

TEST(IdlConcurrentClient, WrongReplyOrFailedWriteLeavesTheClientUnusable) {
  {
    Pipe in, out;
    TarvexServicesConcurrentClient client(in.proto, out.proto, std::make_shared<TConcurrentClientSyncInfo>());
    int32_t id = client.send_isConnectd();
    // A T_CALL arrives where a reply was expected.
    writeReply(in, "isConnectd", T_CALL, id, hex("00"));
    EXPECT_THROW(client.recv_isConnectd(id), TProtocolException);
    // After that failure the client refuses to send and throws a transport exception.
    EXPECT_THROW(client.send_isConnectd(), TTransportException);
  }
  {
    auto flaky = std::make_shared<FlakyTransport>();
    auto proto = std::make_shared<TBinaryProtocol>(flaky);
    // This constructor uses the one protocol for both input and output.
    TarvexServicesConcurrentClient client(proto, std::make_shared<TConcurrentClientSyncInfo>());
    flaky->failFlush = true;
    EXPECT_THROW(client.send_getInfo(), TTransportException);
    flaky->failFlush = false;
    flaky->written.clear();
    EXPECT_THROW(client.send_getInfo(), TTransportException);
    // After a failed flush, sends keep failing even once the transport works again, and nothing
    // reaches the transport.
    EXPECT_TRUE(flaky->written.empty());
  }
}

}  // namespace
}  // namespace idltest
