#include "Todoman.h"

#include "ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

namespace corvane::testing {

Todoman::Todoman(const std::string& calendarsRoot, std::string workFolder, std::string timeZone)
    : base_(std::move(workFolder)), config_(base_ + "/todoman.py"), timeZone_(std::move(timeZone)) {
    for (const char* dir : {"home", "config", "cache", "data"})
        std::filesystem::create_directories(base_ + "/" + dir);
    // todoman reads its configuration as Python: the name must end in .py.
    std::ofstream(config_) << "path = \"" << calendarsRoot << "/*\"\n"
                           << "date_format = \"%Y-%m-%d\"\ntime_format = \"%H:%M\"\n"
                           << "dt_separator = \" \"\ndefault_due = 0\nhumanize = False\n"
                           << "cache_path = \"" << base_ << "/cache/todoman.sqlite3\"\n";
}

std::string Todoman::run(std::vector<std::string> args, std::map<std::string, std::string> env) {
    args.insert(args.begin(), program);
    // std::map::insert keeps keys the caller already set, so a caller's env entry wins over these
    // defaults. TZ sets the child's local zone to timeZone_.
    env.insert({{"TODOMAN_CONFIG", config_},
                {"HOME", base_ + "/home"},
                {"XDG_CONFIG_HOME", base_ + "/config"},
                {"XDG_CACHE_HOME", base_ + "/cache"},
                {"XDG_DATA_HOME", base_ + "/data"},
                {"TZ", timeZone_},
                {"LC_ALL", "C.UTF-8"},
                {"PYTHONIOENCODING", "utf-8"}});
    ChildProcess child(args, env);
    EXPECT_TRUE(child.started());
    // Output is read until it ends or a minute passes with no line, so the pipe is drained before
    // the wait.
    while (child.readLine(std::chrono::seconds(60))) {
    }
    const auto status = child.wait(std::chrono::seconds(60));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "todoman " << args[1] << " failed: " << child.output();
    return child.output();
}

std::vector<TodoEntry> Todoman::list(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--porcelain", "list"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string output = run(args);
    rapidjson::Document json;
    json.Parse(output.c_str());
    std::vector<TodoEntry> entries;
    // A parse failure records a test failure and yields no entries.
    if (json.HasParseError() || !json.IsArray()) {
        ADD_FAILURE() << "not a JSON array: " << output;
        return entries;
    }
    for (const auto& item : json.GetArray()) {
        TodoEntry e;
        e.id = static_cast<long>(item["id"].GetInt64());
        e.summary = item["summary"].GetString();
        e.list = item["list"].GetString();
        e.completed = item["completed"].GetBool();
        // due and completed_at count only as integers; null or any other value leaves the optional
        // empty. priority and description may also be missing altogether.
        if (item["due"].IsInt64())
            e.due = item["due"].GetInt64();
        if (item["completed_at"].IsInt64())
            e.completedAt = item["completed_at"].GetInt64();
        if (item.HasMember("priority") && item["priority"].IsInt())
            e.priority = item["priority"].GetInt();
        if (item.HasMember("description") && item["description"].IsString())
            e.description = item["description"].GetString();
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace corvane::testing
