// The request processor: answers to unknown names and failing handlers, and a
// connection that keeps working afterwards.
#include <memory>

#include <gtest/gtest.h>

#include "TarvexServices.h"
#include "samples.h"
#include "stub_handler.h"
#include "wire_util.h"

namespace idltest {
namespace {

using namespace apache::thrift::protocol;
using apache::thrift::TApplicationException;

// req holds the requests fed to the processor and rep collects its answers; the stub records each
// handler call as text in calls.
struct ProcessorFixture : ::testing::Test {
  Pipe req, rep;
  std::shared_ptr<StubHandler> stub = std::make_shared<StubHandler>();
  // Declared after stub because members are built in declaration order; the handler must exist
  // when the processor takes it.
  TarvexServicesProcessor processor{stub};

  // A message whose body holds nested records, a list and a string: all of it
  // must be consumed when the name is unknown.
  void writeOddMessage(const std::string& name, TMessageType type, int32_t seqid) {
    TProtocol& out = *req.proto;
    out.writeMessageBegin(name, type, seqid);
    out.writeStructBegin("x");
    out.writeFieldBegin("a", T_STRUCT, 1);
    sampleExternalFlash().write(&out);
    out.writeFieldEnd();
    out.writeFieldBegin("b", T_LIST, 2);
    out.writeListBegin(T_STRUCT, 2);
    sampleEvents()[0].write(&out);
    sampleEvents()[1].write(&out);
    out.writeListEnd();
    out.writeFieldEnd();
    out.writeFieldBegin("c", T_STRING, 3);
    out.writeString("text");
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
  }
  // The argument struct is empty, so every argument of the method takes its default.
  void writeCall(const std::string& name, TMessageType type, int32_t seqid) {
    TProtocol& out = *req.proto;
    out.writeMessageBegin(name, type, seqid);
    out.writeStructBegin("x");
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
  }
  // Reads an exception answer; returns the exception.
  TApplicationException readException(const std::string& name, int32_t seqid) {
    std::string fname;
    TMessageType type;
    int32_t rseqid = -1;
    rep.proto->readMessageBegin(fname, type, rseqid);
    EXPECT_EQ(fname, name);
    EXPECT_EQ(type, T_EXCEPTION);
    EXPECT_EQ(rseqid, seqid);
    TApplicationException x;
    x.read(rep.proto.get());
    rep.proto->readMessageEnd();
    return x;
  }
  void expectIsConnectdReply(int32_t seqid) {
    // The header is checked on a copy; the client then reads the real reply from rep, consuming it
    // and checking the value true.
    Pipe copy(rep.bytes());
    MessageSeen m = readMessage(copy);
    EXPECT_EQ(m.name, "isConnectd");
    EXPECT_EQ(m.type, T_REPLY);
    EXPECT_EQ(m.seqid, seqid);
    // Input and output are swapped against the usual order: the client reads rep and writes to
    // req.
    TarvexServicesClient client(rep.proto, req.proto);
    EXPECT_TRUE(client.recv_isConnectd());
  }
};

TEST_F(ProcessorFixture, UnknownMethodGetsUnknownMethodAndTheConnectionGoesOn) {
  struct Case {
    std::string name;
    TMessageType type;
  } cases[] = {
      {"getinfo", T_CALL},
      {"getInfo ", T_CALL},       // trailing blank
      {"", T_CALL},
      {std::string(300, 'x'), T_CALL},
      {"TarvexServices.getInfo", T_CALL},
      {"nosuch", T_ONEWAY},       // a one-way unknown name is answered all the same
  };
  // Each case uses two ids, one for the odd message and one for the isConnectd call after it, so
  // seqid moves by 2: 4711 and 4712, then 4713 and 4714.
  int32_t seqid = 4711;
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    writeOddMessage(c.name, c.type, seqid);
    writeCall("isConnectd", T_CALL, seqid + 1);

    // This call handles only the unknown message. Unless it skips the whole body, the isConnectd
    // call behind it would be misread.
    ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
    TApplicationException x = readException(c.name, seqid);
    EXPECT_EQ(x.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_EQ(std::string(x.what()), "Invalid method name: '" + c.name + "'");
    // Exactly one answer was written for the unknown name.
    EXPECT_EQ(rep.unread(), 0u);

    ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
    expectIsConnectdReply(seqid + 1);
    EXPECT_EQ(req.unread(), 0u);
    seqid += 2;
  }
  // Only the isConnectd calls reach the handler, one per case.
  EXPECT_EQ(stub->calls.size(), std::size(cases));
}

TEST_F(ProcessorFixture, HandlerStdExceptionBecomesUnknownWithItsText) {
  struct Case {
    std::string method;
  } cases[] = {{"getInfo"}, {"setNVDSSectors"}, {"isConnectd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The stub throws in the named method with throwText; the answer must be UNKNOWN with that
    // text, the method's name and id 77.
    stub->throwIn = c.method;
    stub->throwText = "flash busy in " + c.method;
    writeCall(c.method, T_CALL, 77);
    ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
    TApplicationException x = readException(c.method, 77);
    EXPECT_EQ(x.getType(), TApplicationException::UNKNOWN);
    EXPECT_EQ(std::string(x.what()), stub->throwText);
    EXPECT_EQ(rep.unread(), 0u);

    // With throwIn cleared the next call goes through, which shows the connection survived the
    // failure.
    stub->throwIn.clear();
    writeCall("isConnectd", T_CALL, 78);
    ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
    expectIsConnectdReply(78);
  }
}

TEST_F(ProcessorFixture, MessageTypeDoesNotChooseTheAnswer) {
  // quit sent as a call: served as the one-way method, nothing written.
  writeCall("quit", T_CALL, 5);
  ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
  EXPECT_EQ(rep.unread(), 0u);
  // a two-way method sent one-way is still answered, with its sequence id.
  writeCall("isConnectd", T_ONEWAY, 6);
  ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
  expectIsConnectdReply(6);
  EXPECT_EQ(stub->calls, (std::vector<std::string>{"quit()", "isConnectd()"}));
}

TEST_F(ProcessorFixture, ReplyOrExceptionFromAClientEndsTheConnection) {
  for (TMessageType t : {T_REPLY, T_EXCEPTION}) {
    writeCall("isConnectd", t, 1);
    // A reply or exception arriving as a request makes process return false, writing nothing and
    // calling no handler.
    EXPECT_FALSE(processor.process(req.proto, rep.proto, nullptr));
    EXPECT_EQ(rep.unread(), 0u);
    // Discards what is left of the refused message so the next type starts on an empty stream.
    req.buf->resetBuffer();
  }
  EXPECT_TRUE(stub->calls.empty());
}

TEST_F(ProcessorFixture, MissingArgumentsArriveAsDefaultsAndStrayFieldsAreSkipped) {
  TProtocol& out = *req.proto;
  out.writeMessageBegin("setFlashSize", T_CALL, 3);
  out.writeStructBegin("x");
  // setFlashSize has no field 9, so it is skipped. Only field 2 is sent, so the other two
  // arguments arrive as 0, as the recorded call shows.
  out.writeFieldBegin("junk", T_STRING, 9);  // unknown id
  out.writeString("ignored");
  out.writeFieldEnd();
  out.writeFieldBegin("size", T_I32, 2);
  out.writeI32(512);
  out.writeFieldEnd();
  out.writeFieldStop();
  out.writeStructEnd();
  out.writeMessageEnd();
  ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
  EXPECT_EQ(stub->calls, std::vector<std::string>{"setFlashSize(0, 512, 0)"});
  Pipe copy(rep.bytes());
  MessageSeen m = readMessage(copy);
  EXPECT_EQ(m.seqid, 3);
  // The reply to the void method carries no fields, only the request's id 3.
  EXPECT_TRUE(m.fields.empty());
}

TEST_F(ProcessorFixture, TruncatedRequestThrowsWithoutAnswering) {
  writeOddMessage("connect", T_CALL, 1);
  // The whole message is taken out, the buffer emptied, and all but its last 20 bytes put back.
  Bytes whole = req.bytes();
  req.buf->resetBuffer();
  whole.resize(whole.size() - 20);
  req.append(whole);
  // Running out of data mid-message throws from the transport before any answer is written or any
  // handler is called.
  EXPECT_THROW(processor.process(req.proto, rep.proto, nullptr), apache::thrift::transport::TTransportException);
  EXPECT_EQ(rep.unread(), 0u);
  EXPECT_TRUE(stub->calls.empty());
}

}  // namespace
}  // namespace idltest
