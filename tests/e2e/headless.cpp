#include "tests/e2e/headless.h"

#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

Headless runHeadless(const std::vector<std::string>& args, const std::vector<std::string>& env, bool asNobody,
                     long fileSizeLimit) {
    int out[2];
    if (::pipe(out) != 0) return {{}, -1};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::close(STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::setenv("VERSALO_LPT1", "out.prn", 1);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (fileSizeLimit > 0) {
            rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (asNobody && ::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(VERSALO_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VERSALO_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Headless h{{}, -1};
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) h.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    h.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return h;
}
