#ifndef TARVEX_TESTS_SERIAL_CHIPSIMPROCESS_H
#define TARVEX_TESTS_SERIAL_CHIPSIMPROCESS_H

// chipsim as a child process serving a pseudo-terminal. The user defines
// CHIPSIM_PATH.

#include <QString>
#include <QStringList>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// chipsim as a child process; the first line of its output is the terminal's path.
class ChipSim
{
public:
    explicit ChipSim(const QStringList& args)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::vector<std::string> words = {CHIPSIM_PATH};
        for (const QString& a : args)
            words.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid, CHIPSIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c = 0;
        pollfd pf{out[0], POLLIN, 0};
        while (pid > 0 && ::poll(&pf, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        path = QString::fromStdString(line);
    }
    ~ChipSim()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // SIGTERM; the exit status.
    int stop()
    {
        if (pid <= 0)
            return -100;
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -101;
            }
            usleep(10000);
        }
        return -102;
    }
    pid_t pid = -1;
    QString path;
};

#endif
