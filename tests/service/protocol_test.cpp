// The service's protocol: every type byte from a peer is checked before it
// becomes an enumeration value; known ones read as before.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "servicelimits.h"
#include "servicetransport.h"
#include "tcpclient.h"

namespace servicetest {
namespace {

using namespace apache::thrift::protocol;
using apache::thrift::transport::TMemoryBuffer;

std::shared_ptr<TProtocol> reader(const Bytes& bytes) {
  auto buf = std::make_shared<TMemoryBuffer>();
  if (!bytes.empty()) buf->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return makeServiceProtocolFactory()->getProtocol(buf);
}

// The refusal the library gives for other bad input.
template <class F>
void expectInvalidData(F&& read, const std::string& what) {
  SCOPED_TRACE(what);
  try {
    read();
    ADD_FAILURE() << "accepted";
  } catch (const TProtocolException& e) {
    EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA) << e.what();
  }
}

const uint8_t kUnknownTypeBytes[] = {0x05, 0x07, 0x12, 0x1F, 0x20, 0x65, 0x7F, 0x80, 0xFF};
const uint8_t kKnownTypeBytes[] = {0, 1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

TEST(ServiceProtocol, MessageTypeByteIsCheckedInBothHeaderForms) {
  const uint8_t unknown[] = {0x00, 0x05, 0x07, 0x08, 0x65, 0x7F, 0x80, 0xFF};
  for (uint8_t b : unknown) {
    std::string name;
    TMessageType type;
    int32_t seqid;
    expectInvalidData([&] { reader(messageTypeRequest(b))->readMessageBegin(name, type, seqid); },
                      "versioned, byte " + std::to_string(b));
    // The header without version word: name, then the type byte, then the sequence id.
    Bytes old = {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', b, 0x00, 0x00, 0x00, 0x09};
    expectInvalidData([&] { reader(old)->readMessageBegin(name, type, seqid); },
                      "unversioned, byte " + std::to_string(b));
  }
  for (uint8_t b = 1; b <= 4; ++b) {
    std::string name;
    TMessageType type;
    int32_t seqid = 0;
    reader(messageTypeRequest(b))->readMessageBegin(name, type, seqid);
    EXPECT_EQ(name, "isConnectd");
    EXPECT_EQ(static_cast<int>(type), b);
    EXPECT_EQ(seqid, 7);
    Bytes old = {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', b, 0x00, 0x00, 0x00, 0x09};
    reader(old)->readMessageBegin(name, type, seqid);
    EXPECT_EQ(name, "abc");
    EXPECT_EQ(static_cast<int>(type), b);
    EXPECT_EQ(seqid, 9);
  }
}

TEST(ServiceProtocol, FieldAndElementTypeBytesAreChecked) {
  for (uint8_t b : kUnknownTypeBytes) {
    const std::string tag = "byte " + std::to_string(b);
    std::string name;
    TType t1, t2;
    int16_t id;
    uint32_t size;
    expectInvalidData([&] { reader({b, 0x00, 0x01})->readFieldBegin(name, t1, id); }, "field, " + tag);
    expectInvalidData([&] { reader({b, 0, 0, 0, 1})->readListBegin(t1, size); }, "list, " + tag);
    expectInvalidData([&] { reader({b, 0, 0, 0, 1})->readSetBegin(t1, size); }, "set, " + tag);
    expectInvalidData([&] { reader({b, T_I32, 0, 0, 0, 1})->readMapBegin(t1, t2, size); }, "map key, " + tag);
    expectInvalidData([&] { reader({T_I32, b, 0, 0, 0, 1})->readMapBegin(t1, t2, size); }, "map value, " + tag);
  }
  for (uint8_t b : kKnownTypeBytes) {
    SCOPED_TRACE(b);
    std::string name;
    TType t1 = T_STOP, t2 = T_STOP;
    int16_t id = -1;
    uint32_t size = 0;
    reader({b, 0x00, 0x05})->readFieldBegin(name, t1, id);
    EXPECT_EQ(static_cast<int>(t1), b);
    EXPECT_EQ(id, b == T_STOP ? 0 : 5);
    // The library sizes containers only of the types it can read; the rest it
    // refuses after the check, as it always did.
    if (b == T_U64 || b == T_UTF8 || b == T_UTF16) continue;
    reader({b, 0, 0, 0, 0})->readListBegin(t1, size);
    EXPECT_EQ(static_cast<int>(t1), b);
    reader({b, 0, 0, 0, 0})->readSetBegin(t1, size);
    EXPECT_EQ(static_cast<int>(t1), b);
    reader({b, b, 0, 0, 0, 0})->readMapBegin(t1, t2, size);
    EXPECT_EQ(static_cast<int>(t2), b);
  }
}

TEST(ServiceProtocol, ContainerHeadersKeepTheLibraryChecks) {
  TType t1, t2;
  uint32_t size = 0;
  EXPECT_THROW(reader({T_I32, 0xFF, 0xFF, 0xFF, 0xFF})->readListBegin(t1, size), TProtocolException);
  EXPECT_THROW(reader({T_I32, 0x00, 0x01, 0x00, 0x01})->readListBegin(t1, size), TProtocolException);  // above the limit
  EXPECT_THROW(reader({T_I32, T_I32, 0x00, 0x01, 0x00, 0x01})->readMapBegin(t1, t2, size), TProtocolException);
  reader({T_STRING, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})->readListBegin(t1, size);
  EXPECT_EQ(size, 2u);
}

// Over the server's transport, a list or string is sized only when the rest of
// the message can hold it: a struct element counts as one byte at least, an
// i32 as four. The message here may be 64 bytes; after the 5-byte header 59
// remain. The bytes themselves need not be there yet.
TEST(ServiceProtocol, SizesAreCheckedAgainstWhatTheMessageCanStillHold) {
  struct Case {
    const char* what;
    Bytes header;
    bool refused;
  } cases[] = {
      {"59 structs", {T_STRUCT, 0, 0, 0, 59}, false},
      {"60 structs", {T_STRUCT, 0, 0, 0, 60}, true},
      {"14 i32", {T_I32, 0, 0, 0, 14}, false},
      {"15 i32", {T_I32, 0, 0, 0, 15}, true},
      {"61-byte string", {0, 0, 0, 61}, true},
      {"a map of 10 i32 to structs", {T_I32, T_STRUCT, 0, 0, 0, 10}, false},
      {"a map of 12 i32 to structs", {T_I32, T_STRUCT, 0, 0, 0, 12}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto buf = std::make_shared<TMemoryBuffer>();
    buf->write(c.header.data(), static_cast<uint32_t>(c.header.size()));
    ServiceTransportFactory transports(std::make_shared<apache::thrift::TConfiguration>(64));
    auto proto = makeServiceProtocolFactory()->getProtocol(transports.getTransport(buf));
    TType t1, t2;
    uint32_t size = 0;
    std::string text;
    try {
      if (c.header.size() == 4)
        proto->readString(text);
      else if (c.header.size() == 6)
        proto->readMapBegin(t1, t2, size);
      else
        proto->readListBegin(t1, size);
      EXPECT_FALSE(c.refused);
    } catch (const apache::thrift::TException& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_STREQ(e.what(), "MaxMessageSize reached");
    }
  }
}

// The limit holds for every byte of a message, whatever reads it, and starts
// again with the next message.
TEST(ServiceProtocol, EveryByteCountsTowardsTheMessageLimit) {
  auto buf = std::make_shared<TMemoryBuffer>();
  const Bytes bytes(200, 0x01);
  buf->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ServiceTransportFactory transports(std::make_shared<apache::thrift::TConfiguration>(64));
  auto transport = transports.getTransport(buf);
  auto proto = makeServiceProtocolFactory()->getProtocol(transport);
  int8_t b = 0;
  for (int i = 0; i < 64; ++i) proto->readByte(b);
  EXPECT_THROW(proto->readByte(b), apache::thrift::transport::TTransportException);
  transport->readEnd();
  int32_t word = 0;
  for (int i = 0; i < 16; ++i) proto->readI32(word);
  EXPECT_THROW(proto->readI32(word), apache::thrift::transport::TTransportException);
}

TEST(ServiceProtocol, WritesKeepTheVersionWord) {
  auto buf = std::make_shared<TMemoryBuffer>();
  auto proto = makeServiceProtocolFactory()->getProtocol(buf);
  proto->writeMessageBegin("getInfo", T_REPLY, 3);
  std::string written = buf->getBufferAsString();
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written.substr(0, 4), std::string("\x80\x01\x00\x02", 4));
}

}  // namespace
}  // namespace servicetest
