// A program run as a user runs it, for the benchmarks that time whole processes: started in
// a working folder with extra environment, its standard output taken through a pipe (as
// when piped into a log or a pager), timed from the start to its end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

struct ProcessRun {
    int exitCode = -1;   // -1: did not start or did not end normally
    double seconds = 0;  // wall time from the start to the end
    std::string out;     // standard output
};

// Starts args[0] in folder with extraEnv added, its standard output into a pipe whose read
// end goes to out, its standard error to /dev/null. The process id, or -1.
inline pid_t spawnProcess(const std::vector<std::string>& args, const std::string& folder,
                          const std::vector<std::string>& extraEnv, int& out)
{
    out = -1;
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    out = pipeFds[0];
    return pid;
}

inline ProcessRun runProcess(const std::vector<std::string>& args, const std::string& folder,
                             const std::vector<std::string>& extraEnv = {})
{
    ProcessRun run;
    const auto t0 = std::chrono::steady_clock::now();
    int out = -1;
    const pid_t pid = spawnProcess(args, folder, extraEnv, out);
    if (pid < 0)
        return run;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n > 0)
            run.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out);
    int status = 0;
    const bool ended = ::waitpid(pid, &status, 0) == pid;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (ended && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}
