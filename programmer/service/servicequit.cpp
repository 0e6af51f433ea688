/*
 * Flushes glog and both standard streams by hand, because std::_Exit skips atexit handlers and
 * stream flushing.
 */
#include "servicequit.h"

#include <cstdio>
#include <cstdlib>

#include <glog/logging.h>

void serviceQuit() {
  LOG(INFO) << "quit!";
  google::FlushLogFiles(google::GLOG_INFO);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
