/*
 * Provides test-side TCP access to the Thrift service. TcpClient wraps the generated client over a
 * TSocket, buffered transport and binary protocol, and opens them in its constructor.
 * RawConnection and the free functions use plain sockets for checks the generated client cannot
 * make. The request builders assemble binary-protocol frames byte by byte, with big-endian lengths
 * and ids, so tests can send odd, oversized or repetitive calls and use closedWithoutReply to see
 * whether the server answers or drops the connection. holdLoopbackPort, canConnect and
 * nonLoopbackAddress probe which ports and addresses accept connections.
 */
#include "tcpclient.h"

#include <thrift/TApplicationException.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace servicetest {

using namespace apache::thrift;

TcpClient::TcpClient(const std::string& host, int port) {
  socket = std::make_shared<transport::TSocket>(host, port);
  // A 10 s receive timeout makes a server that never answers fail the call instead of hanging the
  // test.
  socket->setRecvTimeout(10000);
  transport = std::make_shared<transport::TBufferedTransport>(socket);
  protocol = std::make_shared<protocol::TBinaryProtocol>(transport);
  client = std::make_unique<TarvexServicesClient>(protocol);
  transport->open();
}

// Errors from close are swallowed so the destructor never throws.
TcpClient::~TcpClient() {
  try {
    transport->close();
  } catch (...) {
  }
}

namespace {
// The host must be a dotted IPv4 address because inet_pton does not resolve names. On any failure
// the socket is closed and -1 returned.
int connectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Most significant byte first, so 7 becomes 00 00 00 07.
void putBe32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Writes a 32-bit length and then the raw bytes, so "getInfo" takes 4 + 7 bytes.
void putName(Bytes& b, const std::string& name) {
  putBe32(b, static_cast<uint32_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
}
}  // namespace

RawConnection::RawConnection(const std::string& host, int port) : fd_(connectTo(host, port)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE. The
// answer is true only if every byte went out in this one call.
bool RawConnection::send(const Bytes& bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The remaining time is recomputed on each pass, so the whole wait stays within timeoutMs. A poll
// timeout or error returns with closed false, while recv returning 0 or an error marks closed.
Bytes RawConnection::receiveUntilClosed(int timeoutMs, bool* closed) {
  Bytes got;
  *closed = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return got;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return got;
    uint8_t buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    got.insert(got.end(), buf, buf + n);
  }
}

bool closedWithoutReply(const std::string& host, int port, const Bytes& request, int timeoutMs) {
  RawConnection raw(host, port);
  if (!raw.connected()) return false;
  // The send result is ignored because the peer may close before the whole request is sent.
  raw.send(request);
  bool closed = false;
  return raw.receiveUntilClosed(timeoutMs, &closed).empty() && closed;
}

// The zeroed port asks the kernel for a free one, which getsockname then reads back.
int holdLoopbackPort(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

bool canConnect(const std::string& host, int port) {
  int fd = connectTo(host, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Returns the first IPv4 interface address whose top octet is not 127. The loop stops as soon as
// one is found.
std::string nonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

// The type byte is the fourth header byte and seqid 7 follows the name: 4 + 4 + 10 + 4 = 22 bytes.
Bytes messageTypeRequest(uint8_t typeByte) {
  Bytes b = {0x80, 0x01, 0x00, typeByte};
  putName(b, "isConnectd");
  putBe32(b, 7);
  return b;
}

// After the header and seqid come a field type byte and field id 1: 4 + 4 + 7 + 4 + 3 = 22 bytes.
Bytes fieldTypeRequest(uint8_t typeByte) {
  Bytes b = {0x80, 0x01, 0x00, 0x01};
  putName(b, "getInfo");
  putBe32(b, 7);
  b.push_back(typeByte);
  b.push_back(0x00);
  b.push_back(0x01);
  return b;
}

Bytes unknownMethodCall(const std::string& name, int32_t seqid) {
  Bytes b = {0x80, 0x01, 0x00, 0x01};
  putName(b, name);
  putBe32(b, static_cast<uint32_t>(seqid));
  // An argument struct that is only its stop byte.
  b.push_back(0x00);  // no arguments
  return b;
}

namespace {
Bytes callHeader(const std::string& name) {
  Bytes b = {0x80, 0x01, 0x00, 0x01};
  putName(b, name);
  putBe32(b, 1);
  return b;
}
// A type byte, then the 16-bit field id, high byte first.
void putFieldHeader(Bytes& b, uint8_t type, uint16_t id) {
  b.push_back(type);
  b.push_back(static_cast<uint8_t>(id >> 8));
  b.push_back(static_cast<uint8_t>(id));
}
void putListHeader(Bytes& b, uint8_t elemType, uint32_t count) {
  b.push_back(elemType);
  putBe32(b, count);
}
constexpr uint8_t kStop = 0, kI32 = 8, kString = 11, kStruct = 12, kList = 15;
}  // namespace

// For example, events = 2, imagesEach = 3 and eventsWithImages = 1 gives a first event whose field
// 6 holds a list field 2 of three structs, each just a stop byte, then two stops. The second event
// is a lone stop, and a final stop closes the arguments.
Bytes imageFloodCommit(int events, int imagesEach, int eventsWithImages) {
  Bytes b = callHeader("commitFirmware");
  putFieldHeader(b, kList, 1);
  putListHeader(b, kStruct, static_cast<uint32_t>(events));
  for (int e = 0; e < events; ++e) {
    if (e >= eventsWithImages) {
      b.push_back(kStop);
      continue;
    }
    putFieldHeader(b, kStruct, 6);  // chipimg
    putFieldHeader(b, kList, 2);    // images
    putListHeader(b, kStruct, static_cast<uint32_t>(imagesEach));
    b.insert(b.end(), static_cast<size_t>(imagesEach), kStop);
    b.push_back(kStop);  // end of chipimg
    b.push_back(kStop);  // end of the event
  }
  b.push_back(kStop);
  return b;
}

// The announced length may exceed the bytes sent, so the server reads a string length it is never
// given.
Bytes hugePathCall(uint32_t announced, uint32_t sent) {
  Bytes b = callHeader("downloadFirmware");
  putFieldHeader(b, kString, 1);
  putBe32(b, announced);
  b.insert(b.end(), sent, 'p');
  return b;
}

// Field id 1 is repeated with values 0 to fields - 1, then one stop ends the arguments.
Bytes repeatedFieldCall(int fields) {
  Bytes b = callHeader("getInfo");
  for (int i = 0; i < fields; ++i) {
    putFieldHeader(b, kI32, 1);
    putBe32(b, static_cast<uint32_t>(i));
  }
  b.push_back(kStop);
  return b;
}

// Writes a call with seqid 9 and empty arguments on the client's own protocol, then reads only the
// reply header. The exception body is read only when the reply type is T_EXCEPTION.
int callUnknownMethod(TcpClient& c, const std::string& name) {
  apache::thrift::protocol::TProtocol& p = *c.protocol;
  p.writeMessageBegin(name, apache::thrift::protocol::T_CALL, 9);
  p.writeStructBegin("args");
  p.writeFieldStop();
  p.writeStructEnd();
  p.writeMessageEnd();
  c.transport->flush();
  std::string replyName;
  apache::thrift::protocol::TMessageType type;
  int32_t seqid = 0;
  p.readMessageBegin(replyName, type, seqid);
  if (type != apache::thrift::protocol::T_EXCEPTION) return -1;
  apache::thrift::TApplicationException x;
  x.read(&p);
  p.readMessageEnd();
  return x.getType();
}

}  // namespace servicetest
