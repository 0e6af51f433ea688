// Commands load and device.
#include "cmdlineserver.h"

#include "console/cmdshared.h"

int CmdLineServer::doCmdLoad(QStringList&) { return console::fail("load"); }
int CmdLineServer::doCmdGetDevice(QStringList&) { return console::fail("getdevice"); }
