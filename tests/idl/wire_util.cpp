/*
 * Builds and inspects Thrift binary-protocol bytes for tests. `hex`, `str` and `cat` assemble
 * expected byte vectors, and `dump` prints bytes for failure messages. `readMessage` consumes one
 * whole message from a `Pipe`, keeping only each top-level field's id, type and list element type
 * while skipping the values; `toText` renders those fields compactly.
 */
#include "wire_util.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace idltest {

Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string pair;
  // `>>` splits on whitespace. Each token must be exactly two hex digits: "80 01" gives {0x80,
  // 0x01}, "801" throws, and empty text gives an empty vector.
  while (in >> pair) {
    if (pair.size() != 2 || !isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1])))
      throw std::invalid_argument("bad hex pair: " + pair);
    out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return out;
}

Bytes str(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string dump(const Bytes& b) {
  std::string out;
  char tmp[4];
  for (size_t i = 0; i < b.size(); ++i) {
    // `tmp[4]` fits " XX" plus its NUL. Only the first byte is written without a leading space.
    snprintf(tmp, sizeof tmp, i ? " %02X" : "%02X", b[i]);
    out += tmp;
  }
  return out;
}

MessageSeen readMessage(Pipe& p) {
  MessageSeen m;
  TProtocol& in = *p.proto;
  in.readMessageBegin(m.name, m.type, m.seqid);
  std::string ignored;
  in.readStructBegin(ignored);
  for (;;) {
    // `elem` stays T_STOP for fields that are not lists, so `FieldSeen` equality still holds for
    // them.
    FieldSeen f{0, apache::thrift::protocol::T_STOP, apache::thrift::protocol::T_STOP};
    in.readFieldBegin(ignored, f.type, f.id);
    if (f.type == apache::thrift::protocol::T_STOP) break;
    // The list header is read to record the element type, and then each element is skipped one by
    // one.
    if (f.type == apache::thrift::protocol::T_LIST) {
      uint32_t size = 0;
      in.readListBegin(f.elem, size);
      for (uint32_t i = 0; i < size; ++i) in.skip(f.elem);
      in.readListEnd();
    } else {
      in.skip(f.type);
    }
    in.readFieldEnd();
    m.fields.push_back(f);
  }
  in.readStructEnd();
  in.readMessageEnd();
  return m;
}

std::string toText(const std::vector<FieldSeen>& fields) {
  std::ostringstream o;
  for (const FieldSeen& f : fields) {
    // A string field 1 and a list-of-i32 field 2 render as "1:11 2:15<8> ", trailing space
    // included.
    o << f.id << ":" << int(f.type);
    if (f.type == apache::thrift::protocol::T_LIST) o << "<" << int(f.elem) << ">";
    o << " ";
  }
  return o.str();
}

}  // namespace idltest
