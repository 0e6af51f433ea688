// Protocol settings for the service's connections.
//
// The generated readers size a string or list from the length the peer
// announces, before the bytes arrive; a garbled or hostile length would make
// the server allocate without bound. These limits lie far above anything a
// client of this service sends (paths, hex texts, a 512-byte eFuse dump, tens
// of list items) and refuse the rest with a protocol error.
//
// The library's binary reader also casts a raw type byte from the peer into
// TMessageType or TType, enumerations without a fixed underlying type, so an
// unknown byte is undefined behaviour before anyone looks at it. The reader
// below checks each type byte first and refuses unknown ones the way the
// library refuses other bad input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/protocol/TVirtualProtocol.h>

constexpr int32_t SERVICE_MAX_STRING_BYTES = 16 * 1024 * 1024;
constexpr int32_t SERVICE_MAX_LIST_ELEMENTS = 65536;

namespace servicelimits {

inline bool isKnownMessageType(int32_t b) {
  using namespace apache::thrift::protocol;
  return b == T_CALL || b == T_REPLY || b == T_EXCEPTION || b == T_ONEWAY;
}

inline bool isKnownType(int32_t b) {
  using namespace apache::thrift::protocol;
  switch (b) {
    case T_STOP: case T_VOID: case T_BOOL: case T_BYTE: case T_DOUBLE: case T_I16:
    case T_I32: case T_U64: case T_I64: case T_STRING: case T_STRUCT: case T_MAP:
    case T_SET: case T_LIST: case T_UTF8: case T_UTF16:
      return true;
    default:
      return false;
  }
}

[[noreturn]] inline void refuseTypeByte(const char* what, int32_t b) {
  using apache::thrift::protocol::TProtocolException;
  throw TProtocolException(TProtocolException::INVALID_DATA,
                           std::string("unknown ") + what + " type " + std::to_string(b));
}

// Binary protocol whose readers check every type byte before it becomes an
// enumeration value. Writing is the library's own.
class CheckedBinaryProtocol
    : public apache::thrift::protocol::TVirtualProtocol<
          CheckedBinaryProtocol, apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TTransport>> {
  using Base = apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TTransport>;

 public:
  CheckedBinaryProtocol(std::shared_ptr<apache::thrift::transport::TTransport> trans, int32_t stringLimit,
                        int32_t containerLimit, bool strictRead, bool strictWrite)
      : TVirtualProtocol(trans) {
    setStringSizeLimit(stringLimit);
    setContainerSizeLimit(containerLimit);
    setStrict(strictRead, strictWrite);
  }

  uint32_t readMessageBegin(std::string& name, apache::thrift::protocol::TMessageType& messageType,
                            int32_t& seqid) {
    using apache::thrift::protocol::TMessageType;
    using apache::thrift::protocol::TProtocolException;
    uint32_t result = 0;
    int32_t sz = 0;
    result += readI32(sz);
    int32_t type = 0;
    if (sz < 0) {
      if ((sz & VERSION_MASK) != VERSION_1) {
        throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
      }
      type = sz & 0x000000ff;
      if (!isKnownMessageType(type)) refuseTypeByte("message", type);
      result += readString(name);
      result += readI32(seqid);
    } else {
      if (strict_read_) {
        throw TProtocolException(TProtocolException::BAD_VERSION,
                                 "No version identifier... old protocol client in strict mode?");
      }
      int8_t b = 0;
      result += readStringBody(name, sz);
      result += readByte(b);
      type = b;
      if (!isKnownMessageType(type)) refuseTypeByte("message", type);
      result += readI32(seqid);
    }
    messageType = static_cast<TMessageType>(type);
    return result;
  }

  uint32_t readFieldBegin(std::string& name, apache::thrift::protocol::TType& fieldType, int16_t& fieldId) {
    (void)name;
    using namespace apache::thrift::protocol;
    uint32_t result = 0;
    int8_t b = 0;
    result += readByte(b);
    if (!isKnownType(b)) refuseTypeByte("field", b);
    fieldType = static_cast<TType>(b);
    if (fieldType == T_STOP) {
      fieldId = 0;
      return result;
    }
    result += readI16(fieldId);
    return result;
  }

  // Element types go through the same cast.
  uint32_t readListBegin(apache::thrift::protocol::TType& elemType, uint32_t& size) {
    uint32_t result = readContainerHeader(1, &elemType, nullptr, size);
    apache::thrift::protocol::TList list(elemType, static_cast<int>(size));
    checkReadBytesAvailable(list);
    return result;
  }
  uint32_t readSetBegin(apache::thrift::protocol::TType& elemType, uint32_t& size) {
    uint32_t result = readContainerHeader(1, &elemType, nullptr, size);
    apache::thrift::protocol::TSet set(elemType, static_cast<int>(size));
    checkReadBytesAvailable(set);
    return result;
  }
  uint32_t readMapBegin(apache::thrift::protocol::TType& keyType, apache::thrift::protocol::TType& valType,
                        uint32_t& size) {
    uint32_t result = readContainerHeader(2, &keyType, &valType, size);
    apache::thrift::protocol::TMap map(keyType, valType, static_cast<int>(size));
    checkReadBytesAvailable(map);
    return result;
  }

  using Base::readBool;

 private:
  uint32_t readContainerHeader(int typeBytes, apache::thrift::protocol::TType* first,
                               apache::thrift::protocol::TType* second, uint32_t& size) {
    using namespace apache::thrift::protocol;
    uint32_t result = 0;
    apache::thrift::protocol::TType* out[2] = {first, second};
    for (int i = 0; i < typeBytes; ++i) {
      int8_t b = 0;
      result += readByte(b);
      if (!isKnownType(b)) refuseTypeByte("element", b);
      *out[i] = static_cast<TType>(b);
    }
    int32_t sizei = 0;
    result += readI32(sizei);
    if (sizei < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    if (container_limit_ && sizei > container_limit_) throw TProtocolException(TProtocolException::SIZE_LIMIT);
    size = static_cast<uint32_t>(sizei);
    return result;
  }
};

class CheckedBinaryProtocolFactory : public apache::thrift::protocol::TProtocolFactory {
 public:
  CheckedBinaryProtocolFactory(int32_t stringLimit, int32_t containerLimit, bool strictRead, bool strictWrite)
      : stringLimit_(stringLimit), containerLimit_(containerLimit), strictRead_(strictRead),
        strictWrite_(strictWrite) {}

  std::shared_ptr<apache::thrift::protocol::TProtocol> getProtocol(
      std::shared_ptr<apache::thrift::transport::TTransport> trans) override {
    return std::make_shared<CheckedBinaryProtocol>(trans, stringLimit_, containerLimit_, strictRead_,
                                                   strictWrite_);
  }

 private:
  int32_t stringLimit_;
  int32_t containerLimit_;
  bool strictRead_;
  bool strictWrite_;
};

}  // namespace servicelimits

// Binary protocol with strict writes and lenient reads, as the clients expect.
inline std::shared_ptr<apache::thrift::protocol::TProtocolFactory> makeServiceProtocolFactory() {
  return std::make_shared<servicelimits::CheckedBinaryProtocolFactory>(
      SERVICE_MAX_STRING_BYTES, SERVICE_MAX_LIST_ELEMENTS, false, true);
}
