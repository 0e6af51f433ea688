// The one-shot console front end of programmer: one command per process,
// through the probe link only.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "chipInfo/chipinfo.h"
#include "fileoperate/fileoperatebase.h"
#include "fileoperate/imagerecords.h"
#include "jlink/jlinkagency.h"
#include "link/command.h"
#include "serial/usart.h"
#include "tarvex_types.h"

class CmdLineServer {
 public:
  CmdLineServer();
  ~CmdLineServer();
  CmdLineServer(const CmdLineServer&) = delete;
  CmdLineServer& operator=(const CmdLineServer&) = delete;

  int runCmdLineServer(int argc, char** argv);
  int doCmdHelp(QStringList& args);

  // The commands; 0 success, non-zero failure (the exit status).
  int doCmdProgram(QStringList& args);
  int doCmdErase(QStringList& args);
  int doCmdEraseAll(QStringList& args);
  int doCmdDownload(QStringList& args);
  int doCmdWriteEfuse(QStringList& args);
  int doCmdReset(QStringList& args);
  int doCmdGenerate(QStringList& args);
  int doCmdGetDevice(QStringList& args);
  int doCmdLoad(QStringList& args);
  int doCmdDump(QStringList& args);
  int doCmdDownloadBT(QStringList& args);
  int doCmdReadEfuse(QStringList& args);

  // Shared argument rules and device steps.
  int updateNVDStailReservedFromProductType(const QString& productType);
  int updateJlinkAgentFromProductType(const QString& productType);
  int getFlashInfo(const QString& startText, const QString& sizeText, unsigned int& flashStart,
                   unsigned int& flashSizeKB);
  // The probe serial number; -1 when the text is not a number (the
  // command then refuses to run rather than pick another probe).
  int getSerialNo(const QString& text, unsigned int& serialNo);
  unsigned int getFlashStartAddress(chipType type);
  int connect(unsigned int serialNo, bool flag);
  int disConnect();
  int hex2bin(const std::string& in, std::string& out, fileDataInfo& info, bool removeTemp);
  int bin2afterbuildbin(const std::string& in, std::string& out, fileDataInfo& info);
  int configExternalFlash();

  // JSON record files (jsonrecords.cpp): no command calls them and they touch
  // no member; 0 success, -1 failure with an ERROR line.
  int writeChipImgJson(const std::string& path, const ChipImage& image);
  int writeTRANSJson(const std::string& path, const std::vector<CommitEvent>& events);
  int writeNVDSJson(const std::string& path, const std::vector<NVDSInfo>& items);
  int readBootJson(const std::string& path, tagBootInfo& info);
  int readImgInfoJson(const std::string& path, tagImgInfo& info);
  int readNVDSJson(const std::string& path, std::vector<NVDSInfo>& items);
  int readTRANSJson(const std::string& path, std::vector<CommitEvent>& events);

  static const QString HELPSTR;

 private:
  Command m_command;
  cjLinkAgency m_jlink;
  CUsart m_usart;
  bool m_exFlashSet[3];
};
