// Helpers for looking at Thrift binary-protocol bytes in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace idltest {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using Bytes = std::vector<uint8_t>;

// One end of an in-memory connection: what is written can be read back.
// Default protocol settings are the server's: strict writes, lenient reads.
struct Pipe {
  std::shared_ptr<TMemoryBuffer> buf = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TBinaryProtocol> proto = std::make_shared<TBinaryProtocol>(buf);

  Pipe() = default;
  explicit Pipe(const Bytes& b) { append(b); }
  void append(const Bytes& b) {
    if (!b.empty()) buf->write(b.data(), static_cast<uint32_t>(b.size()));
  }
  // Unread bytes, without consuming them.
  Bytes bytes() const {
    std::string s = buf->getBufferAsString();
    return Bytes(s.begin(), s.end());
  }
  uint32_t unread() const { return buf->available_read(); }
};

// "80 01 00 01" or with a quoted part: hex("0B 00 01", "port") etc.
Bytes hex(const std::string& text);
Bytes str(const std::string& text);              // the raw bytes of text
Bytes cat(std::initializer_list<Bytes> parts);
std::string dump(const Bytes& b);                // "80 01 ..." for failure messages

// Header and top-level fields of one message as a reader sees them.
struct FieldSeen {
  int16_t id;
  TType type;
  TType elem;  // element type of a list, T_STOP otherwise
  bool operator==(const FieldSeen& o) const { return id == o.id && type == o.type && elem == o.elem; }
};
struct MessageSeen {
  std::string name;
  TMessageType type;
  int32_t seqid;
  std::vector<FieldSeen> fields;
};
// Reads one whole message from p (consuming it); values are skipped.
MessageSeen readMessage(Pipe& p);
std::string toText(const std::vector<FieldSeen>& f);

}  // namespace idltest
