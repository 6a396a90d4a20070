#pragma once

// A calendar store's files as other calendar clients see them, for the
// end-to-end tests that sync it with them.

#include "tests/calendar/CalendarTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace corvane::testing {

// Two lists, three open tasks: what the identity tests start from.
inline const char* const twoListsFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Call Bob", "tags": ["home"],
       "tasks": [{"id": "300", "due": "", "completed": ""}]},
      {"id": "201", "name": "Milk", "tags": [],
       "tasks": [{"id": "301", "due": "", "completed": ""}]}]},
    {"id": "101", "name": "Arbeit", "taskseries": [
      {"id": "202", "name": "Report", "tags": [],
       "tasks": [{"id": "302", "due": "2024-10-26T22:00:00Z", "completed": ""}]}]}
  ]})";

// What each file holds and when it was written (ns), by its path under root.
using FileSnapshot = std::map<std::string, std::pair<std::string, std::int64_t>>;

// Every file under root; with calendarsOnly, those inside calendar folders.
inline FileSnapshot snapshotOf(const std::string& root, bool calendarsOnly = false) {
    namespace fs = std::filesystem;
    FileSnapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || (calendarsOnly && entry.path().parent_path() == root))
            continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0)
            continue;
        files[fs::relative(entry.path(), root).string()] = {
            readText(entry.path()),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return files;
}

// The value of an item's property line, whatever its line endings; "" when
// it has none.
inline std::string property(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + name.size() + 2;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// The item file whose SUMMARY is summary; "" when none.
inline std::string fileWithSummary(const std::string& root, const std::string& summary) {
    for (const auto& [path, state] : snapshotOf(root))
        if (path.ends_with(".ics") && property(state.first, "SUMMARY") == summary)
            return root + "/" + path;
    return "";
}

} // namespace corvane::testing
