#include "Workspace.h"

#include "Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

namespace {

// Reads what the grandchild reported through the close-on-exec pipe: nothing
// when exec succeeded, its errno when it failed.
int execError(int fd) {
    int error = 0;
    ssize_t got = 0;
    do
        got = ::read(fd, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

bool Workspace::openApplication(const std::string& path,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv)
        args.push_back(argument.data());
    args.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        Log::line("cannot open " + path + ": " + std::strerror(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The intermediate child starts a new session and leaves at once, so
        // the program is adopted by init (or the session's subreaper).
        ::close(report[0]);
        ::setsid();
        if (::fork() == 0) {
            ::execv(args[0], args.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        Log::line("cannot open " + path + ": " + std::strerror(errno));
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int error = execError(report[0]);
    ::close(report[0]);
    if (error != 0) {
        Log::line("cannot open " + path + ": " + std::strerror(error));
        return false;
    }
    return true;
}

} // namespace corvane
