# Run after the generator: cmake -DGEN_DIR=<output folder> -P mend_generated.cmake
# Two small repairs of the generated C++; neither changes a byte on the wire.

# 1. Enumerations get int as their fixed underlying type. The readers store
#    whatever i32 arrives (a FlashType of 7, a ConnType of -1) and the handler
#    must be able to see and refuse it; without a fixed type such a value lies
#    outside the enumeration's range and merely holding it is undefined.
set(types "${GEN_DIR}/tarvex_types.h")
file(READ "${types}" text)
string(REGEX MATCHALL "\n  enum type {\n" found "${text}")
list(LENGTH found count)
if(NOT count EQUAL 8)
  message(FATAL_ERROR "mend_generated: expected 8 enumerations in ${types}, found ${count}")
endif()
string(REPLACE "\n  enum type {\n" "\n  enum type : int {\n" text "${text}")
file(WRITE "${types}" "${text}")

# 2. The generated receive functions skip a reply of the wrong message type
#    (and, in the plain client, a reply naming another method) and then read on
#    from whatever follows on the stream, so the call blocks or takes a later
#    reply as its own. Such a call fails at once with a protocol error instead.
set(service "${GEN_DIR}/TarvexServices.cpp")
file(READ "${service}" text)
set(skip_block "(\n( *)iprot_->skip\\(::apache::thrift::protocol::T_STRUCT\\);\n *iprot_->readMessageEnd\\(\\);\n *iprot_->getTransport\\(\\)->readEnd\\(\\);\n)( *}\n)")
set(fail "throw ::apache::thrift::protocol::TProtocolException(::apache::thrift::protocol::TProtocolException::INVALID_DATA, \"reply does not answer this call\");\n")
string(REGEX MATCHALL "${skip_block}" found "${text}")
list(LENGTH found count)
if(count EQUAL 0)
  message(FATAL_ERROR "mend_generated: no reply skip found in ${service}; the generator's output has changed")
endif()
string(REGEX REPLACE "${skip_block}" "\\1\\2${fail}\\3" text "${text}")
file(WRITE "${service}" "${text}")
