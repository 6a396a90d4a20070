// The store against a real calendar program: todoman 4.1 reads what the store
// writes, and what todoman does is reported by the store.

#include "CalendarTestSupport.h"
#include "platform/calendar/CalCalendarStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Todoman.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::utcTime;
namespace fs = std::filesystem;

// Debian installs todoman 4.1 under this name.
const char* const todoProgram = testing::Todoman::program;

using testing::TodoEntry;

class Todoman : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test at once when the program is not executable, so a missing install is not
        // mistaken for a store failure.
        ASSERT_EQ(::access(todoProgram, X_OK), 0)
            << todoProgram << " is missing: scripts/install-deps.sh installs todoman";
    }

    // Runs todoman with a private HOME and XDG folders; returns its output.
    std::string todo(std::vector<std::string> args) { return todoman.run(std::move(args)); }

    std::vector<TodoEntry> list(const std::vector<std::string>& options = {"--status", "ANY"}) {
        return todoman.list(options);
    }

    // Lists again on each call, so the result reflects the files as they are now; returns the
    // first entry with an exactly equal summary, or nullopt when none matches.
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
    testing::Todoman todoman{root, folder.path(), "Europe/Berlin"};
};

TEST_F(Todoman, ListsWhatTheStoreWrote) {
    CalCalendarStore store(root);
    // The uid is left empty and read back from work.uid after saving; the table below relies on
    // saveCalendar filling in distinct uids, or every Home task would be expected under "Work".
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
    // Five tasks across both calendars cover a due time on a clock change, non-ASCII text with a
    // tag, a task both due and completed, one with neither, and one completed without a due date.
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
        // Sets the completion through setCompletedDate, not a field; a nullopt here leaves the
        // task open.
        task.setCompletedDate(w.completed);
        ASSERT_TRUE(store.saveTask(task));
    }

    const std::vector<TodoEntry> entries = list();
    // All five written tasks must show up, because the default listing asks for any status.
    ASSERT_EQ(entries.size(), std::size(written));
    for (const Written& w : written) {
        SCOPED_TRACE(w.title);
        const auto e = std::find_if(entries.begin(), entries.end(),
                                    [&](const TodoEntry& x) { return x.summary == w.title; });
        ASSERT_NE(e, entries.end());
        EXPECT_EQ(e->list, w.calendarUid == work.uid ? "Work" : "Home");
        EXPECT_EQ(e->due, w.due);
        // The completed flag must be true exactly when a completion time was written, and that
        // time must come back unchanged.
        EXPECT_EQ(e->completed, w.completed.has_value());
        EXPECT_EQ(e->completedAt, w.completed);
    }
    // Two of the five tasks carry a completion, so the plain listing shows the other three.
    EXPECT_EQ(list({}).size(), 3u) << "todoman hides completed tasks unless asked";
}

TEST_F(Todoman, WhatTodomanDoesIsReportedByTheStore) {
    CalCalendarStore store(root);
    CalCalendar work{"", "Work"};
    CalCalendar home{"", "Home"};
    ASSERT_TRUE(store.saveCalendar(work));
    ASSERT_TRUE(store.saveCalendar(home));
    ASSERT_TRUE(store.changesSinceLastRun().empty()) << "no tasks yet";

    // --list picks the calendar by its name, so the task should land in the calendar saved as
    // "Work".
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
    // After the clocks go forward Berlin is two hours ahead of UTC, so 18:00 there is 16:00 UTC.
    EXPECT_EQ(store.taskWithUID(uid)->dueDate, utcTime(2024, 4, 2, 16, 0)) << "18:00 in Berlin";

    todo({"done", id});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {uid}, {}}));
    EXPECT_TRUE(store.taskWithUID(uid)->isCompleted());
    EXPECT_TRUE(store.taskWithUID(uid)->completedDate);

    // A move between calendars must come back as an update of the same uid, not as a delete and an
    // insert.
    todo({"move", "--list", "Home", id});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {uid}, {}}));
    EXPECT_EQ(store.taskWithUID(uid)->calendarUid, home.uid);

    // The store rewrites todoman's file; todoman still reads it, title and all.
    CalTask task = *store.taskWithUID(uid);
    task.title = "Retitled by the store @errand";
    ASSERT_TRUE(store.saveTask(task));
    // The store's own save must not show up as a change on the next collect.
    EXPECT_TRUE(collect(store).empty());
    const auto retitled = entryTitled("Retitled by the store @errand");
    ASSERT_TRUE(retitled);
    EXPECT_TRUE(retitled->completed);
    EXPECT_EQ(retitled->due, utcTime(2024, 4, 2, 16, 0));
    EXPECT_EQ(retitled->list, "Home");

    todo({"delete", "--yes", id});
    EXPECT_EQ(collect(store), (TaskChanges{{}, {}, {uid}}));
    EXPECT_FALSE(store.taskWithUID(uid));
    // The listing asks for any status, so an empty result means the task is gone, not just hidden
    // as completed.
    EXPECT_TRUE(list().empty());
}

} // namespace
} // namespace corvane
