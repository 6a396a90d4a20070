#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// A program started for a test, with its standard output readable line by
// line; killed (SIGTERM, then SIGKILL) when the object goes away.
class ChildProcess {
  public:
    enum class Stderr { Inherit, Merge };
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
                 Stderr stderrMode = Stderr::Inherit);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // The next line of standard output, or nullopt on time-out or end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reads lines until one contains text; false on time-out or end of output.
    bool waitForLine(std::string_view text, std::chrono::milliseconds timeout);
    // Everything read so far, lines included.
    const std::string& output() const { return seen_; }
    // Sends a signal and waits for the exit; returns the wait status.
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the exit; nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    int pid_ = -1;
    int stdoutFd_ = -1;
    std::string buffer_;
    std::string seen_;
    std::optional<int> status_;
};

// A private session bus for one test: its address, and the bus ends with it.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    const std::string& address() const { return address_; }

  private:
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

// A fresh temporary folder, removed with everything in it at the end.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string binDir();    // where the built programs are
std::string sourceDir(); // the source tree

} // namespace corvane::testing
