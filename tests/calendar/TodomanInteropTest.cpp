// The store against a real calendar program: todoman 4.1 reads what the store
// writes, and what todoman does is reported by the store.

#include "CalendarTestSupport.h"
#include "platform/calendar/CalCalendarStore.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::utcTime;
namespace fs = std::filesystem;

// Debian installs todoman 4.1 under this name.
const char* const todoProgram = "/usr/bin/todoman";

struct TodoEntry {
    long id = 0;
    std::string summary;
    std::string list;
    bool completed = false;
    std::optional<std::int64_t> due;
    std::optional<std::int64_t> completedAt;
};

class Todoman : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::access(todoProgram, X_OK), 0)
            << todoProgram << " is missing: scripts/install-deps.sh installs todoman";
        for (const char* dir : {"home", "config", "cache", "data"})
            fs::create_directories(folder.path() + "/" + dir);
        testing::writeText(config, "path = \"" + root +
                                       "/*\"\n"
                                       "date_format = \"%Y-%m-%d\"\n"
                                       "time_format = \"%H:%M\"\n"
                                       "dt_separator = \" \"\n"
                                       "default_due = 0\n"
                                       "humanize = False\n"
                                       "cache_path = \"" +
                                       folder.path() + "/cache/todoman.sqlite3\"\n");
    }

    // Runs todoman with a private HOME and XDG folders; returns its output.
    std::string todo(std::vector<std::string> args) {
        args.insert(args.begin(), todoProgram);
        const std::string& base = folder.path();
        ChildProcess child(args, {{"TODOMAN_CONFIG", config},
                                  {"HOME", base + "/home"},
                                  {"XDG_CONFIG_HOME", base + "/config"},
                                  {"XDG_CACHE_HOME", base + "/cache"},
                                  {"XDG_DATA_HOME", base + "/data"},
                                  {"TZ", "Europe/Berlin"},
                                  {"LC_ALL", "C.UTF-8"},
                                  {"PYTHONIOENCODING", "utf-8"}});
        EXPECT_TRUE(child.started());
        while (child.readLine(std::chrono::seconds(60))) {
        }
        const auto status = child.wait(std::chrono::seconds(60));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "todoman " << args[1] << " failed: " << child.output();
        return child.output();
    }

    std::vector<TodoEntry> list(const std::vector<std::string>& extra = {"--status", "ANY"}) {
        std::vector<std::string> args = {"--porcelain", "list"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string output = todo(args);
        rapidjson::Document json;
        json.Parse(output.c_str());
        std::vector<TodoEntry> entries;
        if (json.HasParseError() || !json.IsArray()) {
            ADD_FAILURE() << "not a JSON array: " << output;
            return entries;
        }
        for (const auto& item : json.GetArray()) {
            TodoEntry e;
            e.id = item["id"].GetInt64();
            e.summary = item["summary"].GetString();
            e.list = item["list"].GetString();
            e.completed = item["completed"].GetBool();
            if (item["due"].IsInt64())
                e.due = item["due"].GetInt64();
            if (item["completed_at"].IsInt64())
                e.completedAt = item["completed_at"].GetInt64();
            entries.push_back(std::move(e));
        }
        return entries;
    }

    std::optional<TodoEntry> entryTitled(const std::string& summary) {
        for (TodoEntry& e : list())
            if (e.summary == summary)
                return e;
        return std::nullopt;
    }

    static TaskChanges collect(CalCalendarStore& store) {
        store.readEvents();
        return store.collectChanges();
    }

    testing::LocalZone berlin;
    testing::TemporaryFolder folder;
    const std::string root = folder.path() + "/data/corvane/calendars";
    const std::string config = folder.path() + "/todoman.py";
};

TEST_F(Todoman, ListsWhatTheStoreWrote) {
    CalCalendarStore store(root);
    CalCalendar work{"", "Work"};
    CalCalendar home{"", "Home"};
    ASSERT_TRUE(store.saveCalendar(work));
    ASSERT_TRUE(store.saveCalendar(home));
    struct Written {
        std::string calendarUid;
        std::string title;
        std::optional<std::time_t> due;
        std::optional<std::time_t> completed;
    };
    const Written written[] = {
        // Due on the morning the clocks go forward in Berlin.
        {home.uid, "Call Bob @home @phone", utcTime(2024, 3, 31, 10, 0), std::nullopt},
        {work.uid, "Bericht für Müller schreiben @büro", utcTime(2024, 10, 27, 11, 0),
         std::nullopt},
        {work.uid, "Report sent", utcTime(2024, 3, 29, 12, 0), utcTime(2024, 3, 30, 8, 0)},
        {home.uid, "No due date", std::nullopt, std::nullopt},
        {home.uid, "Done long ago", std::nullopt, utcTime(2010, 5, 13, 10, 0)},
    };
    for (const Written& w : written) {
        CalTask task = store.newTask();
        task.calendarUid = w.calendarUid;
        task.title = w.title;
        task.dueDate = w.due;
        task.setCompletedDate(w.completed);
        ASSERT_TRUE(store.saveTask(task));
    }

    const std::vector<TodoEntry> entries = list();
    ASSERT_EQ(entries.size(), std::size(written));
    for (const Written& w : written) {
        SCOPED_TRACE(w.title);
        const auto e = std::find_if(entries.begin(), entries.end(),
                                    [&](const TodoEntry& x) { return x.summary == w.title; });
        ASSERT_NE(e, entries.end());
        EXPECT_EQ(e->list, w.calendarUid == work.uid ? "Work" : "Home");
        EXPECT_EQ(e->due, w.due);
        EXPECT_EQ(e->completed, w.completed.has_value());
        EXPECT_EQ(e->completedAt, w.completed);
    }
    EXPECT_EQ(list({}).size(), 3u) << "todoman hides completed tasks unless asked";
}

TEST_F(Todoman, WhatTodomanDoesIsReportedByTheStore) {
    CalCalendarStore store(root);
    CalCalendar work{"", "Work"};
    CalCalendar home{"", "Home"};
    ASSERT_TRUE(store.saveCalendar(work));
    ASSERT_TRUE(store.saveCalendar(home));
    ASSERT_TRUE(store.changesSinceLastRun().empty());

    todo({"new", "--list", "Work", "Made in todoman @errand"});
    TaskChanges changes = collect(store);
    ASSERT_EQ(changes.inserted.size(), 1u);
    EXPECT_TRUE(changes.updated.empty() && changes.deleted.empty());
    const std::string uid = changes.inserted[0];
    ASSERT_TRUE(store.taskWithUID(uid));
    EXPECT_EQ(store.taskWithUID(uid)->title, "Made in todoman @errand");
    EXPECT_EQ(store.taskWithUID(uid)->calendarUid, work.uid);
    EXPECT_FALSE(store.taskWithUID(uid)->dueDate) << "default_due = 0";

    const auto made = entryTitled("Made in todoman @errand");
    ASSERT_TRUE(made);
    const std::string id = std::to_string(made->id);

    todo({"edit", id, "--due", "2024-04-02 18:00"});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {uid}, {}}));
    EXPECT_EQ(store.taskWithUID(uid)->dueDate, utcTime(2024, 4, 2, 16, 0)) << "18:00 in Berlin";

    todo({"done", id});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {uid}, {}}));
    EXPECT_TRUE(store.taskWithUID(uid)->isCompleted());
    EXPECT_TRUE(store.taskWithUID(uid)->completedDate);

    todo({"move", "--list", "Home", id});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {uid}, {}}));
    EXPECT_EQ(store.taskWithUID(uid)->calendarUid, home.uid);

    // The store rewrites todoman's file; todoman still reads it, title and all.
    CalTask task = *store.taskWithUID(uid);
    task.title = "Retitled by the store @errand";
    ASSERT_TRUE(store.saveTask(task));
    EXPECT_TRUE(collect(store).empty());
    const auto retitled = entryTitled("Retitled by the store @errand");
    ASSERT_TRUE(retitled);
    EXPECT_TRUE(retitled->completed);
    EXPECT_EQ(retitled->due, utcTime(2024, 4, 2, 16, 0));
    EXPECT_EQ(retitled->list, "Home");

    todo({"delete", "--yes", id});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {}, {uid}}));
    EXPECT_FALSE(store.taskWithUID(uid));
    EXPECT_TRUE(list().empty());
}

} // namespace
} // namespace corvane
