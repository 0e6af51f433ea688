#include "logsettings.h"

#include <glog/logging.h>

#include <cstdlib>

void applyProgramLogSettings(const std::string& logDir)
{
    // Every line is stamped with the local time; with no TZ in the environment the C
    // library looks at the zone file again for each stamp (a file system call per line,
    // thousands per download). Naming the same zone file reads it once.
    if (std::getenv("TZ") == nullptr)
        setenv("TZ", ":/etc/localtime", 0);
    google::InitGoogleLogging("");
    if (!logDir.empty())
        FLAGS_log_dir = logDir;
    google::SetStderrLogging(google::GLOG_WARNING);
    FLAGS_colorlogtostderr = true;
    FLAGS_logbuflevel = -1;
    FLAGS_max_log_size = 3;
    FLAGS_logbufsecs = 1;
    FLAGS_stop_logging_if_full_disk = true;
    FLAGS_stderrthreshold = google::GLOG_ERROR;
}
