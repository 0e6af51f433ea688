#include "logsettings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <glog/logging.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

const char* const kSeverityNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};

// Files are named as glog names them: the second of their creation and the process id.
// glog cannot start a second file within one second (the name is taken), and drops
// every line until the clock moves on, so a log that outgrows a file within a second
// loses the rest of the run. Here a name that is taken gets a number added.
class RollingLogFile : public google::base::Logger
{
public:
    RollingLogFile(std::string base, time_t started) : m_base(std::move(base)), m_started(started) {}
    ~RollingLogFile() override
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }

    void Write(bool forceFlush, time_t timestamp, const char* message, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_diskFull) {
            // Try again once the flush interval is over: the disk may have room by then.
            if (timestamp < m_nextFlush)
                return;
            m_diskFull = false;
        }
        // A new file before this line would take the current one past the size limit.
        if (m_file != nullptr && m_size > m_headerSize && m_size + length > maxBytes()) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        if (m_file == nullptr && !openNext(timestamp))
            return;
        errno = 0;
        std::fwrite(message, 1, length, m_file);
        if (FLAGS_stop_logging_if_full_disk && errno == ENOSPC) {
            m_diskFull = true;
            m_nextFlush = timestamp + FLAGS_logbufsecs;
            return;
        }
        m_size += length;
        if (forceFlush || timestamp >= m_nextFlush) {
            std::fflush(m_file);
            m_nextFlush = timestamp + FLAGS_logbufsecs;
        }
    }

    void Flush() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file != nullptr)
            std::fflush(m_file);
    }

    google::uint32 LogSize() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<google::uint32>(m_size);
    }

private:
    static size_t maxBytes()
    {
        const unsigned mb = FLAGS_max_log_size > 0 && FLAGS_max_log_size < 4096 ? FLAGS_max_log_size : 1;
        return static_cast<size_t>(mb) << 20;
    }

    bool openNext(time_t timestamp)
    {
        // While the folder cannot take a file, retry every 32 lines rather than on each.
        if (m_openFailures > 0 && m_openFailures++ % 32 != 0)
            return false;
        struct tm t {};
        localtime_r(&timestamp, &t);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%d", 1900 + t.tm_year, 1 + t.tm_mon,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(getpid()));
        const std::string name = m_base + stamp;
        int fd = -1;
        for (unsigned n = 0; fd < 0 && n < 10000; ++n) {
            const std::string path = n == 0 ? name : name + "." + std::to_string(n);
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FLAGS_logfile_mode);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0 || (m_file = ::fdopen(fd, "a")) == nullptr) {
            if (fd >= 0)
                ::close(fd);
            if (m_openFailures == 0)
                std::fprintf(stderr, "COULD NOT CREATE A LOGGINGFILE %s!\n", name.c_str());
            m_openFailures = m_openFailures == 0 ? 1 : m_openFailures;
            return false;
        }
        m_openFailures = 0;
        m_size = 0;
        writeHeader(timestamp, t);
        return true;
    }

    // The same head as glog's own files.
    void writeHeader(time_t timestamp, const struct tm& t)
    {
        const long running = static_cast<long>(timestamp - m_started);
        utsname host {};
        uname(&host);
        const int n = std::fprintf(m_file,
                                   "Log file created at: %04d/%02d/%02d %02d:%02d:%02d\n"
                                   "Running on machine: %s\n"
                                   "Running duration (h:mm:ss): %ld:%02ld:%02ld\n"
                                   "Log line format: [IWEF]yyyymmdd hh:mm:ss.uuuuuu threadid file:line] msg\n",
                                   1900 + t.tm_year, 1 + t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                   host.nodename, running / 3600, running / 60 % 60, running % 60);
        m_size = n > 0 ? static_cast<size_t>(n) : 0;
        m_headerSize = m_size;
        std::fflush(m_file);
    }

    std::mutex m_mutex;
    const std::string m_base;
    const time_t m_started;
    FILE* m_file = nullptr;
    size_t m_size = 0;
    size_t m_headerSize = 0;
    time_t m_nextFlush = 0;
    bool m_diskFull = false;
    unsigned m_openFailures = 0;
};

std::string userName()
{
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0')
        return user;
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return "invalid-user";
}

// Where glog would put its files: the folder asked for, else its own first choice.
std::string logFolder(const std::string& logDir)
{
    if (!logDir.empty())
        return logDir;
    const std::vector<std::string>& dirs = google::GetLoggingDirectories();
    return dirs.empty() ? std::string("/tmp/") : dirs.front();
}

// One file series per severity, as glog keeps them; glog takes the loggers over.
void installRollingLogFiles(const std::string& logDir)
{
    std::string folder = logFolder(logDir);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    utsname host {};
    uname(&host);
    // The program name is empty, as glog was started with.
    const std::string prefix = folder + "." + host.nodename + "." + userName() + ".log.";
    const time_t now = std::time(nullptr);
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity)
        google::base::SetLogger(severity, new RollingLogFile(prefix + kSeverityNames[severity] + ".", now));
}

}  // namespace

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
    installRollingLogFiles(logDir);
}
