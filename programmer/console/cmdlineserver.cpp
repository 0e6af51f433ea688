#include "cmdlineserver.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <glog/logging.h>

namespace {

struct HelpRow {
  const char* command;
  const char* description;
  const char* syntax;
};

// Columns: command padded to 14, description to 52, then the syntax; every
// line ends in CR LF and is followed by an empty one.
const HelpRow kHelpRows[] = {
    {"command:", "description:",
     "syntax:"},
    {"program", "program firmware file to internal flash",
     "program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>"},
    {"erase", "erase the internal flash according to the address",
     "erase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>"},
    {"eraseall", "erase all the internal flash",
     "eraseall <product type> <S/N(optional)>"},
    {"download", "download data file to internal flash",
     "download <data file path> <start address(hex)> <force download when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>"},
    {"writeefuse", "write data file to efuse",
     "writeefuse <Encrypt Key Info file path> <Mode Control file Path> <product type> <S/N(optional)>"},
    {"readefuse", "read efuse data",
     "readefuse <S/N(optional)>"},
    {"reset", "reset the target",
     "reset <product type> <S/N(optional)>"},
    {"generate", "generate firmware file",
     "generate <input firmware file path> <output firmware file path> <flash start address(hex)> <flash size> <product type>"},
    {"device", "get the emulators connected via USB",
     "device <display count(optional)>"},
    {"load", "load firmware file to internal flash",
     "load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>"},
    {"dump", "dump internal flash data to file",
     "dump <start address(hex)> <size(unit:byte)> <output file path> <S/N(optional)>"},
    {"downloadBT", "download firmware file to BT flash",
     "downloadBT <file path> <start address(hex)> <Power Ctrl:GPIOType-GPIOPin-GPIOLevel> <name> <address(hex)> <S/N(optional)>"},
    {"thriftserver", "serve the RPC service on 127.0.0.1 or an address",
     "thriftserver <port(0:any free port)> <listen address(optional, 0.0.0.0:every address)>"},
    {"help", "show all available command",
     "help"},
};

QString buildHelp() {
  std::string text;
  for (const HelpRow& row : kHelpRows) {
    std::string line = row.command;
    line.resize(14, ' ');
    line += row.description;
    line.resize(66, ' ');
    line += row.syntax;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\r\n\r\n";
  }
  return QString::fromUtf8(text.c_str());
}

void printHelp() {
  std::cout << CmdLineServer::HELPSTR.toUtf8().constData() << std::endl;
}

}  // namespace

const QString CmdLineServer::HELPSTR = buildHelp();

CmdLineServer::CmdLineServer() = default;
CmdLineServer::~CmdLineServer() = default;

int CmdLineServer::runCmdLineServer(int argc, char** argv) {
  LOG(INFO) << "Programmer start";
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.isEmpty()) {
    std::cout << "there is no command,available command is as folows:" << std::endl;
    printHelp();
    return 0;
  }
  using Handler = int (CmdLineServer::*)(QStringList&);
  struct Entry {
    const char* word;
    Handler handler;
  };
  static const Entry kCommands[] = {
      {"help", &CmdLineServer::doCmdHelp},
  };
  for (const Entry& e : kCommands) {
    if (args.at(0) == QLatin1String(e.word)) {
      int rc = (this->*e.handler)(args);
      if (rc != 0) return rc;
      LOG(INFO) << "Programmer finished";
      return 0;
    }
  }
  std::cout << "unknown command,available command is as folows:" << std::endl;
  printHelp();
  return -1;
}

int CmdLineServer::doCmdHelp(QStringList& args) {
  (void)args;
  printHelp();
  return 0;
}
