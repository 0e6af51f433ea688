// chipsim --pace behind a real pseudo-terminal: a request is taken only once its
// last byte could have arrived at the rate the host set, and the reply takes its
// own wire time after that. Only lower bounds are checked, so load cannot fail them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "chip/frame.h"
#include "chipsimprocess.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PaceCase {
  speed_t code;
  int baud;
};

class ChipSimPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(ChipSimPace, ReplyComesNoSoonerThanBothFramesTakeOnTheLine) {
  ChipSim sim({"--family", "0", "--pace"});
  ASSERT_FALSE(sim.path.isEmpty());
  const int fd = ::open(sim.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, GetParam().code);
  cfsetospeed(&t, GetParam().code);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);

  // A 1 KB RAM write the ROM accepts: u32 address, u16 n, n bytes.
  Bytes payload = {0x00, 0x00, 0x80, 0x00, 0x00, 0x04};
  payload.resize(6 + 1024, 0xA5);
  const Bytes request = sim::encodeFrame(0x11, payload);
  const std::size_t replySize = 9;  // header, status, sum
  const auto wire = std::chrono::microseconds((request.size() + replySize) * 10 * 1000000ull / GetParam().baud);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  Bytes reply;
  uint8_t buf[64];
  while (reply.size() < replySize) {
    pollfd pf{fd, POLLIN, 0};
    ASSERT_GT(::poll(&pf, 1, 5000), 0) << "no reply";
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    reply.insert(reply.end(), buf, buf + n);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);

  ASSERT_EQ(reply.size(), replySize);
  EXPECT_EQ(reply[6], 1) << "the RAM write was refused";
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(took).count(), wire.count())
      << "microseconds from the request to the whole reply";
  EXPECT_EQ(sim.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ChipSimPace,
                         ::testing::Values(PaceCase{B115200, 115200}, PaceCase{B57600, 57600}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) {
                           return "Baud" + std::to_string(info.param.baud);
                         });

}  // namespace
