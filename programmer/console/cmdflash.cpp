// Commands erase, eraseall, download, dump and reset.
#include "cmdlineserver.h"

#include "console/cmdshared.h"

int CmdLineServer::doCmdErase(QStringList&) { return console::fail("erase"); }
int CmdLineServer::doCmdEraseAll(QStringList&) { return console::fail("eraseall"); }
int CmdLineServer::doCmdDownload(QStringList&) { return console::fail("download"); }
int CmdLineServer::doCmdDump(QStringList&) { return console::fail("dump"); }
int CmdLineServer::doCmdReset(QStringList&) { return console::fail("reset"); }
