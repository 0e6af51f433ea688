// programmer as a process: the mode choice, the console's answers, the log
// folder, and the RPC mode as a client reaches it over TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>

#include "process.h"
#include "tcpclient.h"

namespace programmertest {
namespace {

using servicetest::Bytes;
using servicetest::RawConnection;
using servicetest::TcpClient;

// Every help line is followed by an empty one; lines end in CR LF.
std::string helpText() {
  static const char* const lines[] = {
    "command:      description:                                        syntax:",
    "program       program firmware file to internal flash             program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>",
    "erase         erase the internal flash according to the address   erase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>",
    "eraseall      erase all the internal flash                        eraseall <product type> <S/N(optional)>",
    "download      download data file to internal flash                download <data file path> <start address(hex)> <force download when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>",
    "writeefuse    write data file to efuse                            writeefuse <Encrypt Key Info file path> <Mode Control file Path> <product type> <S/N(optional)>",
    "readefuse     read efuse data                                     readefuse <S/N(optional)>",
    "reset         reset the target                                    reset <product type> <S/N(optional)>",
    "generate      generate firmware file                              generate <input firmware file path> <output firmware file path> <flash start address(hex)> <flash size> <product type>",
    "device        get the emulators connected via USB                 device <display count(optional)>",
    "load          load firmware file to internal flash                load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>",
    "dump          dump internal flash data to file                    dump <start address(hex)> <size(unit:byte)> <output file path> <S/N(optional)>",
    "downloadBT    download firmware file to BT flash                  downloadBT <file path> <start address(hex)> <Power Ctrl:GPIOType-GPIOPin-GPIOLevel> <name> <address(hex)> <S/N(optional)>",
    "thriftserver  serve the RPC service on 127.0.0.1 or an address    thriftserver <port(0:any free port)> <listen address(optional, 0.0.0.0:every address)>",
    "help          show all available command                          help",
  };
  std::string text;
  // Every row gets its CR LF plus an empty CR LF line, so the text has no plain newline of its
  // own; the callers add the final one.
  for (const char* l : lines) text += std::string(l) + "\r\n\r\n";
  return text;
}

// Each test gets a fresh temporary folder as the programmer's working directory, so the
// log_programmer folder it makes lands there and goes away with the test.
struct MainFixture : ::testing::Test {
  QTemporaryDir dir;
  std::string cwd() { return dir.path().toStdString(); }
};

// With no arguments, and after help, the exit status is 0. Any other first word gives status 255
// and the unknown text: a real command in another letter case, or thriftserver with no port or
// with too many words. help ignores any words that follow it.
TEST_F(MainFixture, ConsoleAnswersWithoutACommandAndToUnknownWords) {
  const std::string none = "there is no command,available command is as folows:\n" + helpText() + "\n";
  const std::string unknown = "unknown command,available command is as folows:\n" + helpText() + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 0, none},
      {{"help"}, 0, helpText() + "\n"},
      {{"help", "more", "words"}, 0, helpText() + "\n"},
      {{"Help"}, 255, unknown},
      {{"DOWNLOADBT"}, 255, unknown},
      {{"load2"}, 255, unknown},
      {{"thriftserver"}, 255, unknown},
      {{"THRIFTSERVER", "9090"}, 255, unknown},
      {{"Thriftserver", "9090", "127.0.0.1"}, 255, unknown},
      // Five or more arguments are never the RPC form.
      {{"thriftserver", "9090", "127.0.0.1", "x"}, 255, unknown},
  };
  for (const Case& c : cases) {
    std::string args;
    // The arguments joined with spaces only label the failing case in the trace.
    for (const auto& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    std::string out, err;
    EXPECT_EQ(runProgrammer(c.args, cwd(), &out, &err), c.status);
    EXPECT_EQ(out, c.out);
  }
}

// Each malformed port or address must end the process with status 1, with nothing on stdout and
// the bad value named on stderr. The port must be plain decimal from 0 to 65535, so signs, empty
// text and overflow are refused. 4294976386 is 2^32 + 9090, so wrapping it to 32 bits would land
// on 9090. The address must be a dotted IPv4 literal, and a host name is refused.
TEST_F(MainFixture, RpcArgumentsAreCheckedBeforeAnythingListens) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"thriftserver", "abc"}, "invalid port: abc"},
      {{"thriftserver", ""}, "invalid port: "},
      {{"thriftserver", "12a"}, "invalid port: 12a"},
      {{"thriftserver", "-1"}, "invalid port: -1"},
      {{"thriftserver", "+80"}, "invalid port: +80"},
      {{"thriftserver", "65536"}, "invalid port: 65536"},
      {{"thriftserver", "4294976386"}, "invalid port: 4294976386"},
      {{"thriftserver", "99999999999999999999999"}, "invalid port: 99999999999999999999999"},
      {{"thriftserver", "0", "1.2.3"}, "invalid listen address: 1.2.3"},
      {{"thriftserver", "0", "300.1.1.1"}, "invalid listen address: 300.1.1.1"},
      {{"thriftserver", "0", "localhost"}, "invalid listen address: localhost"},
      {{"thriftserver", "0", ""}, "invalid listen address: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string out, err;
    EXPECT_EQ(runProgrammer(c.args, cwd(), &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

// A port already held by holdLoopbackPort, given alone or with an explicit loopback address, makes
// the listen fail. So does an address that is not on this machine. The result is status 1, a
// failed-serve line on stderr, and no RPC Port line, so a client waiting for it sees nothing.
TEST_F(MainFixture, ARefusedListenEndsWithStatusOne) {
  int busyPort = 0;
  const int holder = servicetest::holdLoopbackPort(&busyPort);
  ASSERT_GE(holder, 0);
  const std::string busy = std::to_string(busyPort);

  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"thriftserver", busy}},
      {{"thriftserver", busy, "127.0.0.1"}},
      // A well-formed address that is not this machine's.
      {{"thriftserver", "0", "192.0.2.1"}},
  };
  for (const Case& c : cases) {
    // Labels the case with its port and, when present, its address.
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    std::string out, err;
    EXPECT_EQ(runProgrammer(c.args, cwd(), &out, &err), 1);
    EXPECT_EQ(out.find("RPC Port = "), std::string::npos) << out;
    EXPECT_NE(err.find("server.serve() failed."), std::string::npos) << err;
  }
  ::close(holder);
}

// Returns the whole file, or an empty string when it cannot be opened, so a missing log simply
// fails the later find.
std::string readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "";
  return f.readAll().toStdString();
}

// The INFO log file glog leaves in the folder (a link named after the severity).
std::string infoLog(const QString& logDir) {
  std::string all;
  // Concatenates every entry whose name holds .INFO., so the search works whichever of the log
  // file and its link is listed; QDir::Hidden keeps dot-named entries in the list.
  for (const QString& name : QDir(logDir).entryList({"*.INFO.*"}, QDir::Files | QDir::Hidden)) all += readAll(logDir + "/" + name);
  return all;
}

// Even a bare help call sets up logging: log_programmer is created in the working directory with
// mode 0700, and its INFO log holds the console version line.
TEST_F(MainFixture, LogFolderIsMadePrivateAndHoldsTheVersionLine) {
  std::string out;
  ASSERT_EQ(runProgrammer({"help"}, cwd(), &out, nullptr), 0);
  const QString logDir = dir.path() + "/log_programmer";
  struct stat st {};
  ASSERT_EQ(stat(logDir.toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(infoLog(logDir).find("] console version:1.2.41.0823\n"), std::string::npos);
}

TEST_F(MainFixture, LogSetUpFailuresAreReportedAndTheCommandStillRuns) {
  // A plain file where the folder should be.
  QFile blocker(dir.path() + "/log_programmer");
  // The file in the folder's place makes folder creation fail. help still exits 0 and prints the
  // failure message, with no space before the path, ahead of the help text.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  std::string out;
  EXPECT_EQ(runProgrammer({"help"}, cwd(), &out, nullptr), 0);
  EXPECT_EQ(out, "make log dir fail" + cwd() + "/log_programmer\n" + helpText() + "\n");

  // A working directory that is gone cannot be read.
  const std::string gone = cwd() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  // The last argument removes the folder after the child has entered it, so the programmer's
  // current-path lookup fails. It reports this, then goes on to the no-command answer with status
  // 0; out is overwritten by this second run.
  EXPECT_EQ(runProgrammer({}, gone, &out, nullptr, true), 0);
  EXPECT_EQ(out, "get current path failed (maybe path is too deep)\n"
                 "there is no command,available command is as folows:\n" + helpText() + "\n");
}

// One server process, reached as a client reaches it.
TEST_F(MainFixture, RpcModeServesOnLoopbackUntilQuit) {
  // Port 0 lets the server pick any free port, which it announces on stdout as RPC Port = N.
  Process server({"thriftserver", "0"}, cwd());
  const std::string line = server.waitForLine("RPC Port = ", 20000);
  ASSERT_FALSE(line.empty()) << server.err();
  // 11 is the length of "RPC Port = ", so the rest is the number; the next check rebuilds the line
  // to prove nothing trails the digits.
  const int port = std::stoi(line.substr(11));
  ASSERT_GT(port, 0);
  EXPECT_EQ(line, "RPC Port = " + std::to_string(port));

  const std::string outside = servicetest::nonLoopbackAddress();
  // Without an address argument the server listens on loopback only, so another local address must
  // refuse the port; the check is skipped when the machine has no such address.
  if (!outside.empty()) {
    EXPECT_FALSE(servicetest::canConnect(outside, port)) << outside;
  }

  // Malformed type bytes close only their own connection.
  for (const Bytes& request : {servicetest::messageTypeRequest(0x65), servicetest::fieldTypeRequest(0x65)}) {
    RawConnection raw("127.0.0.1", port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(request));
    bool closed = false;
    EXPECT_TRUE(raw.receiveUntilClosed(10000, &closed).empty());
    EXPECT_TRUE(closed);
  }

  TcpClient c("127.0.0.1", port);
  // No link yet: the boot loader cannot answer.
  ChipInfo info;
  // getInfo answers through the RPC even with no probe link, reporting failure and a zero version.
  c->getInfo(info);
  EXPECT_FALSE(info.success);
  EXPECT_EQ(info.majorVersion, 0);

  // An unknown method name yields a Thrift UNKNOWN_METHOD exception; afterwards the client still
  // works and reports no chip link.
  EXPECT_EQ(servicetest::callUnknownMethod(c, "formatChip"), apache::thrift::TApplicationException::UNKNOWN_METHOD);
  EXPECT_FALSE(c->isConnectd());

  // send_quit writes the call without waiting for a reply, and the server must then exit with
  // status 0.
  c->send_quit();
  EXPECT_EQ(server.wait(20000), 0);
  // No reply: the connection just ends.
  uint8_t byte;
  uint32_t got = 0;
  // On the closed socket the read either returns 0 or throws; both leave got at 0, while any byte
  // read would fail the check.
  try {
    got = c.transport->read(&byte, 1);
  } catch (const apache::thrift::TException&) {
  }
  EXPECT_EQ(got, 0u);
  // The server logs quit! on its way out, in the same log folder the console mode uses.
  EXPECT_NE(infoLog(dir.path() + "/log_programmer").find("] quit!\n"), std::string::npos);
}

}  // namespace
}  // namespace programmertest
