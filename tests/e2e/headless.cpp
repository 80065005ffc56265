/*
 * Runs the program in a child process and hands back what it wrote to standard output together
 * with how it ended. Both public calls go through one helper, which prepares any copy and pipes
 * before the fork, sets up the child's session, streams, environment, limit and user, then reads
 * until the output ends and reaps the child. A status of -1 means that no program was started, and
 * the text may then hold the reason.
 */
#include "tests/e2e/headless.h"

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Headless run(const std::vector<std::string>& args, const std::vector<std::string>& env, bool asNobody,
             long fileSizeLimit, const std::string* keys, const std::string& program) {
    // The build tree may lie where the unprivileged user cannot go (under
    // /root, or in a private temporary directory): that user runs a copy.
    bool dropToNobody = asNobody && ::getuid() == 0;
    std::string binary = program;
    std::string copyDir;
    if (dropToNobody) {
        char templ[] = "/tmp/versalo-nobody-XXXXXX";
        if (::mkdtemp(templ) == nullptr) return {"no directory for a copy of the binary", -1};
        copyDir = templ;
        binary = copyDir + "/versalo";
        namespace fs = std::filesystem;
        std::error_code error;
        fs::copy_file(program, binary, error);
        // The copy finds its modules beside it, as the build tree's program does.
        for (const char* module : {VERSALO_CUPS_MODULE, VERSALO_PDF_MODULE})
            if (!error) fs::copy_file(module, copyDir + "/" + fs::path(module).filename().string(), error);
        // mkdtemp makes the directory for its owner alone, so without this the unprivileged user
        // could not reach the copy to execute it.
        if (!error) fs::permissions(copyDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec, error);
        if (error) {
            fs::remove_all(copyDir, error);
            return {"no copy of the binary: " + error.message(), -1};
        }
    }
    int out[2];
    if (::pipe(out) != 0) {
        std::error_code error;
        if (!copyDir.empty()) std::filesystem::remove_all(copyDir, error);
        return {{}, -1};
    }
    // The keys are in the pipe before the program starts, and few enough
    // that the write does not wait for a reader.
    int in[2] = {-1, -1};
    if (keys != nullptr) {
        // The write end is closed before the fork, so no process holds it and the program meets
        // end of input right after the last key.
        bool written = ::pipe(in) == 0 && ::write(in[1], keys->data(), keys->size()) == static_cast<ssize_t>(keys->size());
        if (in[1] >= 0) ::close(in[1]);
        if (!written) {
            if (in[0] >= 0) ::close(in[0]);
            ::close(out[0]);
            ::close(out[1]);
            return {"no pipe for the keys", -1};
        }
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (in[0] >= 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::close(in[0]);
        } else {
            ::close(STDIN_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::setenv("VERSALO_LPT1", "out.prn", 1);
        // putenv keeps the pointer itself, which stays valid because env outlives the execv.
        // Coming after the default, an entry for VERSALO_LPT1 replaces out.prn.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (fileSizeLimit > 0) {
            rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        // The group goes first, since after setuid the process may no longer change it.
        if (dropToNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
        std::vector<char*> argv{binary.data()};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (in[0] >= 0) ::close(in[0]);
    Headless h{{}, -1};
    char buf[4096];
    // The read ends only once every write end is closed, the parent's own included. Waiting for
    // the child before reading could hang, with the child blocked on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) h.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
    h.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!copyDir.empty()) {
        std::error_code error;
        std::filesystem::remove_all(copyDir, error);
    }
    return h;
}

} // namespace

Headless runHeadless(const std::vector<std::string>& args, const std::vector<std::string>& env, bool asNobody,
                     long fileSizeLimit, const std::string& program) {
    return run(args, env, asNobody, fileSizeLimit, nullptr, program);
}

Headless runPiped(const std::vector<std::string>& args, const std::string& keys, const std::vector<std::string>& env) {
    return run(args, env, false, 0, &keys, VERSALO_BINARY);
}
