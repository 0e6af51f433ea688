// Commands program and generate.
#include "cmdlineserver.h"

#include "console/cmdshared.h"

int CmdLineServer::doCmdProgram(QStringList&) { return console::fail("program"); }
int CmdLineServer::doCmdGenerate(QStringList&) { return console::fail("generate"); }
