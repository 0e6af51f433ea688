// Commands whose handlers are not built yet: they fail without touching a chip.
#include "cmdlineserver.h"

#include "console/cmdshared.h"

int CmdLineServer::doCmdWriteEfuse(QStringList&) { return console::fail("writeefuse"); }
int CmdLineServer::doCmdReadEfuse(QStringList&) { return console::fail("read efuse"); }
int CmdLineServer::doCmdDownloadBT(QStringList&) { return console::fail("downloadBT"); }
