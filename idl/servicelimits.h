// Protocol settings for the service's connections.
//
// The generated readers size a string or list from the length the peer
// announces, before the bytes arrive; a garbled or hostile length would make
// the server allocate without bound. Every request of this service is a few
// paths, numbers and small records, so one message is capped at
// SERVICE_MAX_MESSAGE_BYTES, and no string or list is sized past what the
// bytes still to come in that message can hold. A struct element counts as
// at least its smallest encoding (its field stop, one byte); the library
// counts it as none, which let 13 MB of request grow into gigabytes of lists.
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

// One request at most: room for some thirty commit events or OTP writes that
// each carry a path of the longest kind (4 KB) or 1 KB of data as hex text.
// Read into the generated records, the worst request of this size stays in
// the tens of megabytes (a struct element costs up to 200 bytes in memory).
constexpr int32_t SERVICE_MAX_MESSAGE_BYTES = 128 * 1024;
// Replies a client reads are not capped by the message size above.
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
      checkStringSize(sz);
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
    needBytes(size, minEncodedBytes(elemType));
    return result;
  }
  uint32_t readSetBegin(apache::thrift::protocol::TType& elemType, uint32_t& size) {
    uint32_t result = readContainerHeader(1, &elemType, nullptr, size);
    needBytes(size, minEncodedBytes(elemType));
    return result;
  }
  uint32_t readMapBegin(apache::thrift::protocol::TType& keyType, apache::thrift::protocol::TType& valType,
                        uint32_t& size) {
    uint32_t result = readContainerHeader(2, &keyType, &valType, size);
    needBytes(size, minEncodedBytes(keyType) + minEncodedBytes(valType));
    return result;
  }

  // Strings and binaries are sized before their bytes arrive, too.
  uint32_t readString(std::string& str) {
    int32_t size = 0;
    uint32_t result = readI32(size);
    checkStringSize(size);
    return result + readStringBody(str, size);
  }
  uint32_t readBinary(std::string& str) { return readString(str); }

  // Fewest bytes an element of the type takes on the wire.
  static int64_t minEncodedBytes(apache::thrift::protocol::TType type) {
    using namespace apache::thrift::protocol;
    switch (type) {
      case T_BOOL: case T_BYTE: return 1;
      case T_I16: return 2;
      case T_I32: return 4;
      case T_I64: case T_DOUBLE: case T_U64: return 8;
      case T_STRING: case T_UTF8: case T_UTF16: return 4;  // the length
      case T_STRUCT: return 1;                            // the field stop
      case T_LIST: case T_SET: return 5;                  // element type and count
      case T_MAP: return 6;                               // key and value type, count
      default: return 1;
    }
  }

  using Base::readBool;

 private:
  // Refuses a size the rest of the message cannot hold, before anything is sized.
  void needBytes(uint32_t count, int64_t bytesEach) {
    trans_->checkReadBytesAvailable(static_cast<long>(static_cast<int64_t>(count) * bytesEach));
  }
  void checkStringSize(int32_t size) {
    using apache::thrift::protocol::TProtocolException;
    if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    if (string_limit_ > 0 && size > string_limit_) throw TProtocolException(TProtocolException::SIZE_LIMIT);
    needBytes(static_cast<uint32_t>(size), 1);
  }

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
