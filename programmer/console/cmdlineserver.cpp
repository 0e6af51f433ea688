/*
 * Runs one console command per process. runCmdLineServer matches the first argument against a
 * table of member handlers and returns that handler's status. With no arguments it prints the help
 * table and returns 0; with an unknown word it prints the table and returns -1. The shared helpers
 * turn argument text into chipInfo's globals (product type, NVDS tail reserve, flash window) and
 * into the probe agent. connect reads the product type, so these are set before it opens the
 * probe, hands the link to m_command and moves the chip into DFU. hex2bin and bin2afterbuildbin
 * run the file factory converters that produce the image a command downloads.
 */
#include "cmdlineserver.h"

#include <QFile>

#include <iostream>
#include <memory>
#include <string>

#include <glog/logging.h>

#include "console/cmdshared.h"
#include "fileoperate/filefactory.h"

namespace {

// One row of the help table; the first row holds the column headings and every later row one
// command word.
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

// Pads with resize, which also cuts: a command longer than 14 characters or a description longer
// than 52 would be truncated. Example: "help" gets 10 spaces, its description is padded to column
// 66, then "help" follows.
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

// HELPSTR is built once during static initialisation, so every call prints the same text.
void printHelp() {
  std::cout << CmdLineServer::HELPSTR.toUtf8().constData() << std::endl;
}

// Product type text: unsigned decimal below 6; -1 otherwise.
int parseProductType(const QString& text, unsigned int& type) {
  bool ok = false;
  const unsigned int v = text.toUInt(&ok, 10);
  // toUInt fails on an empty string, a sign, a hex prefix or a value past 32 bits, so "-1" or
  // "0x2" are refused here.
  if (!ok) {
    LOG(ERROR) << "error convert product type : " << text.toLocal8Bit().constData();
    return -1;
  }
  LOG(INFO) << "product type: " << v;
  // CHIP_NONE is the exclusive upper bound. On any refusal type is left unchanged, so callers must
  // check the result before using it.
  if (v >= CHIP_NONE) {
    LOG(ERROR) << "error product type : " << v;
    return -1;
  }
  type = v;
  return 0;
}

}  // namespace

// kHelpRows is a constant array defined earlier in this file, so it is ready when buildHelp runs.
const QString CmdLineServer::HELPSTR = buildHelp();

// All three external flash flags start false and nothing in these files sets them.
CmdLineServer::CmdLineServer() : m_jlink("BLE"), m_exFlashSet{false, false, false} {}

CmdLineServer::~CmdLineServer() = default;

int CmdLineServer::runCmdLineServer(int argc, char** argv) {
  LOG(INFO) << "Programmer start";
  QStringList args;
  // Only arguments after the program name are kept, decoded in the locale's encoding; args.at(0)
  // is then the command word.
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
  // Matching is exact and case-sensitive, so "eraseall" never reaches the "erase" handler and
  // "Erase" is unknown. "device" dispatches to doCmdGetDevice.
  static const Entry kCommands[] = {
      {"program", &CmdLineServer::doCmdProgram},
      {"erase", &CmdLineServer::doCmdErase},
      {"eraseall", &CmdLineServer::doCmdEraseAll},
      {"download", &CmdLineServer::doCmdDownload},
      {"writeefuse", &CmdLineServer::doCmdWriteEfuse},
      {"reset", &CmdLineServer::doCmdReset},
      {"generate", &CmdLineServer::doCmdGenerate},
      {"device", &CmdLineServer::doCmdGetDevice},
      {"load", &CmdLineServer::doCmdLoad},
      {"dump", &CmdLineServer::doCmdDump},
      {"help", &CmdLineServer::doCmdHelp},
      {"downloadBT", &CmdLineServer::doCmdDownloadBT},
      {"readefuse", &CmdLineServer::doCmdReadEfuse},
  };
  for (const Entry& e : kCommands) {
    if (args.at(0) == QLatin1String(e.word)) {
      int rc = (this->*e.handler)(args);
      // A handler's non-zero status is passed out unchanged as the exit status; "Programmer
      // finished" is logged only on success.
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

// After a valid type, the tail reserve is 0 for CHIP_TARVEX and 4096 for every other type. An
// invalid type leaves the global untouched.
int CmdLineServer::updateNVDStailReservedFromProductType(const QString& productType) {
  unsigned int type = 0;
  if (parseProductType(productType, type) != 0) return -1;
  chipInfo::NVDS_TAIL_RESERVED = type == CHIP_TARVEX ? 0 : 4096;
  return 0;
}

int CmdLineServer::updateJlinkAgentFromProductType(const QString& productType) {
  unsigned int type = 0;
  if (parseProductType(productType, type) != 0) return -1;
  // The agent is rebuilt only when the type really changes, so repeated calls with the same type
  // keep the current agency and its state.
  const unsigned int previous = chipInfo::m_productType;
  chipInfo::m_productType = type;
  if (type != previous) m_jlink.updateAgency(static_cast<chipType>(type));
  return 0;
}

// Example: start "0x00200000" and size "1024" give a window of 1024 KB, ending at 0x00300000. The
// size is decimal KB in 1..MAX_FLASH_SIZE_KB. Outputs are written only when every check passes.
int CmdLineServer::getFlashInfo(const QString& startText, const QString& sizeText, unsigned int& flashStart,
                                unsigned int& flashSizeKB) {
  unsigned int start = 0;
  if (!console::parseHex(startText, start)) {
    LOG(ERROR) << "error convert flash start address : " << startText.toLocal8Bit().constData();
    return -1;
  }
  bool ok = false;
  const unsigned int size = sizeText.toUInt(&ok, 10);
  if (!ok) {
    LOG(ERROR) << "error convert flash size : " << sizeText.toLocal8Bit().constData();
    return -1;
  }
  if (size < 1 || size > console::MAX_FLASH_SIZE_KB) {
    LOG(ERROR) << "flash size out of range(0,50M) : " << size;
    return -1;
  }
  // A window that runs past the end of the 32-bit address space names no flash.
  if (static_cast<unsigned long long>(start) + static_cast<unsigned long long>(size) * 1024ULL >
      0x100000000ULL) {
    LOG(ERROR) << "flash window out of the address space : start " << start << " size " << size;
    return -1;
  }
  flashStart = start;
  flashSizeKB = size;
  return 0;
}

int CmdLineServer::getSerialNo(const QString& text, unsigned int& serialNo) {
  bool ok = false;
  // Decimal only; serialNo is unchanged on failure, so it keeps the caller's default.
  const unsigned int v = text.toUInt(&ok, 10);
  if (!ok) {
    LOG(ERROR) << "error SN : " << text.toLocal8Bit().constData();
    return -1;
  }
  serialNo = v;
  return 0;
}

// Any chip type not listed, including CHIP_NONE, yields a base of 0.
unsigned int CmdLineServer::getFlashStartAddress(chipType type) {
  switch (type) {
    case CHIP_TARVEX:
      return 0x01000000u;
    case CHIP_KOVU:
    case CHIP_ZENTA:
    case CHIP_TARVEX2:
    case CHIP_TARVEX2BT:
      return 0x00200000u;
    default:
      return 0;
  }
}

// The probe's own error code is returned, not -1. A failure after the probe connected returns
// without disconnecting it.
int CmdLineServer::connect(unsigned int serialNo, bool flag) {
  int rc = m_jlink.connect(console::PROBE_SPEED_KHZ, serialNo, flag);
  if (rc != 0) {
    LOG(ERROR) << "connect failed:" << rc;
    return rc;
  }
  // The link is handed over before gotoDFU and modifyFlashSpeed, which run through the probe and
  // through m_command.
  m_command.setConnection(&m_jlink);
  rc = m_jlink.gotoDFU();
  if (rc != 0) {
    LOG(ERROR) << "failed to go to dfu";
    return rc;
  }
  // Reads the global type set by updateJlinkAgentFromProductType, so that must run before connect.
  if (chipInfo::m_productType == CHIP_TARVEX) {
    rc = m_command.modifyFlashSpeed();
    if (rc != 0) {
      LOG(ERROR) << "modify speed failed.";
      return rc;
    }
  }
  return 0;
}

int CmdLineServer::disConnect() { return m_jlink.disconnect(); }

// Conversion runs in two stages: the hex converter writes a flat temporary file, then the bin
// converter turns it into the after-build image. The result is -1 for a missing factory or a hex
// failure and -2 when the bin stage fails. out stays empty on any failure.
int CmdLineServer::hex2bin(const std::string& in, std::string& out, fileDataInfo& info, bool removeTemp) {
  out.clear();
  std::unique_ptr<fileOperateBase> hex(vzfilefactory::getfactory(FILE_OPERATE_HEX));
  if (!hex) {
    LOG(ERROR) << "get hex factory fail";
    return -1;
  }
  std::string temp;
  if (!hex->fileConvert(temp, info, in)) {
    LOG(ERROR) << "hex to bin fail:" << in;
    // An older flat image under the same name must not pass for this file's.
    const QString stale = console::fromUtf8(in) + QStringLiteral("_temp.bin");
    if (QFile::exists(stale)) QFile::remove(stale);
    return -1;
  }
  std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
  if (!bin) {
    LOG(ERROR) << "get bin factory fail";
    if (removeTemp) QFile::remove(console::fromUtf8(temp));
    return -1;
  }
  std::string converted;
  if (!bin->fileConvert(converted, info, temp)) {
    LOG(ERROR) << "bin file afterbuild fail:" << temp;
    if (removeTemp) QFile::remove(console::fromUtf8(temp));
    return -2;
  }
  out = converted;
  // When the bin stage returns the temporary path itself, that file is the result and must not be
  // deleted.
  if (removeTemp && converted != temp) QFile::remove(console::fromUtf8(temp));
  return 0;
}

// A single bin stage; out is cleared first, so a failure leaves it empty.
int CmdLineServer::bin2afterbuildbin(const std::string& in, std::string& out, fileDataInfo& info) {
  out.clear();
  std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
  if (!bin) {
    LOG(ERROR) << "get bin factory fail";
    return -1;
  }
  std::string converted;
  if (!bin->fileConvert(converted, info, in)) {
    LOG(ERROR) << "bin file afterbuild fail:" << in;
    return -1;
  }
  out = converted;
  return 0;
}

int CmdLineServer::configExternalFlash() {
  // Returns -1 whatever the flags hold; the ERROR line is written only when one of the three is
  // false.
  if (m_exFlashSet[0] && m_exFlashSet[1] && m_exFlashSet[2]) return -1;
  LOG(ERROR) << "invalid external flash config parameters!";
  return -1;
}
