// The one-shot console front end of programmer. The device commands join the
// table as they are built; until then it answers help and the no-command and
// unknown-command cases.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "fileoperate/imagerecords.h"
#include "link/command.h"
#include "tarvex_types.h"

class CmdLineServer {
 public:
  CmdLineServer();
  ~CmdLineServer();

  int runCmdLineServer(int argc, char** argv);
  int doCmdHelp(QStringList& args);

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
};
