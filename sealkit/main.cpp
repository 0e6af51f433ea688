// sealkit: turns a firmware build into a signed, or encrypted and signed, secure image.
#include <glog/logging.h>

#include <iostream>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sealkit/encryptsignserver.h"

namespace {
const char* const kVersion = "1.2.41.0823";
constexpr size_t CWD_BUFFER = 256;
}  // namespace

// Logs go to log_sealkit under the working directory, or to a relative log_sealkit when getcwd
// fails. A failed mkdir is only reported, and glog is started regardless.
void initLog(const char* program)
{
    char cwd[CWD_BUFFER];
    std::string folder = "log_sealkit";
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        std::cout << "get current path failed (maybe path is too deep)" << std::endl;  // relative folder then
    else
        folder = std::string(cwd) + "/log_sealkit";
    DIR* d = ::opendir(folder.c_str());
    if (d != nullptr) {
        ::closedir(d);
    } else if (::mkdir(folder.c_str(), 0700) != 0) {
        std::cout << "make log dir fail" << folder << std::endl;
    }
    google::InitGoogleLogging(program);
    FLAGS_log_dir = folder;
    google::SetStderrLogging(google::GLOG_WARNING);
    FLAGS_colorlogtostderr = true;
    FLAGS_logbuflevel = 0;
    // Each log file is capped at 100 MB, and at a full disk logging stops rather than failing the
    // run.
    FLAGS_max_log_size = 100;
    FLAGS_stop_logging_if_full_disk = true;
}

int main(int argc, char* argv[])
{
    initLog(argv[0]);
    LOG(INFO) << "sealkit version:" << kVersion;
    encryptSignServer server;
    // The run's result, one of the sealkitResult codes, becomes the exit status.
    return server.runEncryptAndSign(argc, argv);
}
