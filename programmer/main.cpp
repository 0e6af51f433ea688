// Entry of programmer: log set-up, then RPC mode or one console command.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <glog/logging.h>

#include "console/cmdlineserver.h"
#include "link/logsettings.h"
#include "service/cthriftserver.h"
#include "service/servicehandlerfactory.h"

namespace {

const char* const CONSOLE_VERSION = "1.2.41.0823";
const char* const RPC_MODE_WORD = "thriftserver";
const char* const LOG_FOLDER = "/log_programmer";

// Port text: decimal digits only, 0 to 65535 (0: any free port).
bool parsePort(const char* text, long& port) {
  if (*text == '\0') return false;
  long v = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    if (v > 65535) return false;
  }
  port = v;
  return true;
}

// A literal IPv4 or IPv6 address; names are not looked up.
bool isListenAddress(const char* text) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

int runRpcMode(QCoreApplication& app, int argc, char** argv) {
  long port = 0;
  if (!parsePort(argv[2], port)) {
    LOG(ERROR) << "invalid port: " << argv[2] << " (a number from 0 to 65535)";
    return 1;
  }
  std::string address = RPC_DEFAULT_LISTEN_ADDRESS;
  if (argc == 4) {
    if (!isListenAddress(argv[3])) {
      LOG(ERROR) << "invalid listen address: " << argv[3];
      return 1;
    }
    address = argv[3];
  }
  qThriftServer server(port, address, makeTarvexServicesHandler);
  // The server thread ends only when serving has stopped: nothing is left to do.
  QObject::connect(&server, &QThread::finished, &app, [&app, &server]() { app.exit(server.exitStatus()); });
  server.start(QThread::InheritPriority);
  int rc = app.exec();
  server.wait();
  return rc;
}

}  // namespace

void initLog() {
  char cwd[256];
  std::string logDir;
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    std::printf("get current path failed (maybe path is too deep)\n");
    std::fflush(stdout);
  } else {
    logDir = std::string(cwd) + LOG_FOLDER;
    DIR* d = opendir(logDir.c_str());
    if (d != nullptr) {
      closedir(d);
    } else if (mkdir(logDir.c_str(), 0700) != 0) {
      std::printf("make log dir fail%s\n", logDir.c_str());
      std::fflush(stdout);
    }
  }
  applyProgramLogSettings(logDir);
}

int main(int argc, char** argv) {
  initLog();
  LOG(INFO) << "console version:" << CONSOLE_VERSION;
  QCoreApplication app(argc, argv);
  // RPC mode: the word, a port and optionally a listen address.
  if ((argc == 3 || argc == 4) && QString::fromUtf8(argv[1]) == QLatin1String(RPC_MODE_WORD)) {
    return runRpcMode(app, argc, argv);
  }
  CmdLineServer cmdLine;
  return cmdLine.runCmdLineServer(argc, argv);
}
