/*
 * Starts programs with fork and execve, sends their standard output through a pipe that readLine
 * splits into lines, and reaps them with polling waits. stop escalates from the given signal to
 * SIGKILL, and the destructor calls it unless a status was already collected. PrivateSessionBus
 * runs dbus-daemon as such a child and takes its first output line as the bus address.
 * TemporaryFolder makes a folder with mkdtemp and removes it with everything in it.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace corvane::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           std::map<std::string, std::string> extraEnv, Stderr stderrMode) {
    int fds[2];
    // If pipe2 fails, the object stays with pid_ at -1, so started() is false and the destructor
    // does nothing.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Inherited variables whose names appear in extraEnv are dropped and extraEnv is appended
    // after them, so each overridden name appears only once.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (extraEnv.count(name) == 0)
            envStrings.push_back(entry);
    }
    for (const auto& [name, value] : extraEnv)
        envStrings.push_back(name + "=" + value);
    // args and env point into argv and envStrings, which outlive the execve call in the child.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (stderrMode == Stderr::Merge)
            dup2(fds[1], STDERR_FILENO);
        // The child gets its own process group. execve does no PATH search, so argv[0] must be a
        // full path, and 127 is the exit code when the program cannot run.
        setpgid(0, 0);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child's copies are closed.
    close(fds[1]);
    stdoutFd_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_)
        stop(SIGTERM, std::chrono::seconds(5));
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

// Text after the last newline stays in buffer_ and is not returned when output ends.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (stdoutFd_ < 0)
            return std::nullopt;
        // A deadline that has already passed clamps to 0 rather than going negative, which poll
        // would treat as waiting forever.
        const auto left = std::max<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
        // A zero time-out still takes what is already waiting in the pipe.
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        seen_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::waitForLine(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        auto line = readLine(left);
        if (!line)
            return false;
        if (line->find(text) != std::string::npos)
            return true;
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG returns at once, so the loop checks every 10 ms. It keeps the status so later
        // calls return it without calling waitpid again.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (status_)
        return *status_;
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    if (auto s = wait(timeout))
        return *s;
    // If the child is still running after timeout, it gets SIGKILL and up to 5 s more; the result
    // is -1 if even that is not reaped.
    kill(pid_, SIGKILL);
    return wait(std::chrono::seconds(5)).value_or(-1);
}

PrivateSessionBus::PrivateSessionBus() {
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                             "--nopidfile", "--print-address=1"});
    // Because of --print-address=1, dbus-daemon prints the address as its first output line.
    if (auto line = daemon_->readLine(std::chrono::seconds(10)))
        address_ = *line;
    if (address_.empty())
        throw std::runtime_error("could not start a private session bus");
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string binDir() {
    // Without the variable, the relative default is resolved against the working directory.
    const char* dir = std::getenv("CORVANE_BIN_DIR");
    return dir != nullptr ? dir : "bin";
}

std::string sourceDir() {
    const char* dir = std::getenv("CORVANE_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

} // namespace corvane::testing
