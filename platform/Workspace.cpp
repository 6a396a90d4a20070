#include "Workspace.h"

#include "Log.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane {

namespace {

// Only async-signal-safe calls from here on: the caller may have threads.
[[noreturn]] void runDetached(const char* path, char* const* argv, int errorPipe) {
    // A fresh session: no controlling terminal whose hang-up would reach it.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0)
        _exit(grandchild < 0 ? 1 : 0);
    // Handlers are reset by exec, but ignored signals and the mask are not.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Locks, sockets and watches of the caller stay with the caller.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0)
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    if (chdir("/") != 0) {
        // Not worth failing for: the program uses absolute paths.
    }
    execve(path, argv, environ);
    const int error = errno;
    [[maybe_unused]] ssize_t n = write(errorPipe, &error, sizeof error);
    _exit(127);
}

} // namespace

bool Workspace::openApplication(const std::string& path,
                                const std::vector<std::string>& arguments) {
    // Built before the fork: the child may not allocate.
    std::vector<std::string> strings{path};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Log::line(SystemError{"cannot open", path, errno}.message());
        return false;
    }
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    const pid_t child = fork();
    if (child < 0) {
        Log::line(SystemError{"cannot open", path, errno}.message());
        return false;
    }
    if (child == 0)
        runDetached(path.c_str(), argv.data(), writeEnd.get());
    writeEnd.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when exec succeeded.
    int error = 0;
    ssize_t n;
    while ((n = read(readEnd.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        Log::line(SystemError{"cannot open", path, error}.message());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Log::line("cannot open " + path + ": no process could be started for it");
        return false;
    }
    return true;
}

} // namespace corvane
