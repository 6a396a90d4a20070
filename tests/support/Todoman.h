#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// One task as `todoman --porcelain list` shows it.
struct TodoEntry {
    long id = 0;
    std::string summary;
    std::string list;
    bool completed = false;
    std::optional<std::int64_t> due;
    std::optional<std::int64_t> completedAt;
    int priority = 0;
    std::string description;
};

// todoman 4.1 (Debian's /usr/bin/todoman) as the calendar application of a
// test: its configuration, cache, HOME and XDG folders all under workFolder.
class Todoman {
  public:
    static constexpr const char* program = "/usr/bin/todoman";

    Todoman(const std::string& calendarsRoot, std::string workFolder, std::string timeZone = "UTC");

    // Runs todoman with args; records a test failure when it does not exit
    // with 0. Returns what it printed.
    std::string run(std::vector<std::string> args, std::map<std::string, std::string> env = {});
    // The tasks `list` shows with these options; by default every task,
    // completed ones included.
    std::vector<TodoEntry> list(const std::vector<std::string>& options = {"--status", "ANY"});

  private:
    std::string base_;
    std::string config_;
    std::string timeZone_;
};

} // namespace corvane::testing
