// Protocol settings for the service's connections.
//
// The generated readers size a string or list from the length the peer
// announces, before the bytes arrive; a garbled or hostile length would make
// the server allocate without bound. These limits lie far above anything a
// client of this service sends (paths, hex texts, a 512-byte eFuse dump, tens
// of list items) and refuse the rest with a protocol error.
#pragma once

#include <cstdint>
#include <memory>

#include <thrift/protocol/TBinaryProtocol.h>

constexpr int32_t SERVICE_MAX_STRING_BYTES = 16 * 1024 * 1024;
constexpr int32_t SERVICE_MAX_LIST_ELEMENTS = 65536;

// Binary protocol with strict writes and lenient reads, as the clients expect.
inline std::shared_ptr<apache::thrift::protocol::TBinaryProtocolFactory> makeServiceProtocolFactory() {
  return std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>(
      SERVICE_MAX_STRING_BYTES, SERVICE_MAX_LIST_ELEMENTS, false, true);
}
