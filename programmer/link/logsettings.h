#ifndef TARVEX_LINK_LOGSETTINGS_H
#define TARVEX_LINK_LOGSETTINGS_H

#include <string>

// Starts glog as the programmer runs it: every line from INFO up written to the log
// files in logDir at once (glog's default folder when logDir is empty), ERROR lines
// also to standard error. A file is closed before it passes 3 MB and the next one
// started, however many that takes within one second: no line is dropped.
// Called once, first thing, while the process has one thread.
void applyProgramLogSettings(const std::string& logDir);

#endif
