// programmer serving as a process: requests built to make the server size
// lists and strings from what a client announces leave its peak memory under
// 64 MB, and it answers the next client.
#include <sys/types.h>

#include <fstream>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "process.h"
#include "servicelimits.h"
#include "tcpclient.h"

namespace servicetest {
namespace {

// Peak resident memory of a process, in kB (0 when it cannot be read).
long peakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:" && status >> value) return value;
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // shadow memory and quarantine swamp the figure
#else
constexpr bool kSanitized = false;
#endif

TEST(ServedMemory, RequestsThatAskForMemoryLeaveThePeakUnder64MB) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  programmertest::Process server({"thriftserver", "0"}, dir.path().toStdString());
  const std::string line = server.waitForLine("RPC Port = ", 20000);
  ASSERT_FALSE(line.empty()) << server.err();
  const int port = std::stoi(line.substr(11));

  struct Case {
    const char* what;
    Bytes request;
    bool answered;
  } cases[] = {
      // 13 MB that once grew the server past a gigabyte.
      {"200 events of 65,536 images", imageFloodCommit(200, 65536), false},
      {"a 16 MB path", hugePathCall(SERVICE_MAX_STRING_BYTES, SERVICE_MAX_STRING_BYTES), false},
      {"arguments of 40,000 repeated fields", repeatedFieldCall(40000), false},
      // The most records a request within the message size can hold: 65,536
      // events, the first with 65,000 images. It is read in full and answered.
      {"65,536 events and 65,000 images", imageFloodCommit(65536, 65000, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.answered) {
      EXPECT_TRUE(closedWithoutReply("127.0.0.1", port, c.request));
      continue;
    }
    RawConnection raw("127.0.0.1", port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(c.request));
    // The reply comes; the connection stays until this client goes.
    bool closed = false;
    EXPECT_FALSE(raw.receiveUntilClosed(3000, &closed).empty());
    EXPECT_FALSE(closed);
  }
  TcpClient next("127.0.0.1", port);
  EXPECT_FALSE(next->isConnectd());

  const long peak = peakKb(server.pid());
  ASSERT_GT(peak, 0);
  RecordProperty("peak_kB", static_cast<int>(peak));
  if (!kSanitized) {
    EXPECT_LT(peak, 64 * 1024);
  }
  next->send_quit();
  EXPECT_EQ(server.wait(20000), 0);
}

}  // namespace
}  // namespace servicetest
