// The one-shot console front end of programmer. The device commands join the
// table as they are built; until then it answers help and the no-command and
// unknown-command cases.
#pragma once

#include <QString>
#include <QStringList>

class CmdLineServer {
 public:
  CmdLineServer();
  ~CmdLineServer();

  int runCmdLineServer(int argc, char** argv);
  int doCmdHelp(QStringList& args);

  static const QString HELPSTR;
};
