/*
 * Checks which tasks the calendar store reports inserted, updated or deleted when other programs
 * change its files, both live through file events and across restarts through its index file. Each
 * test seeds a root, opens a CalCalendarStore on it, edits files from outside, then calls
 * readEvents and collectChanges, or changesSinceLastRun at startup, and compares the UID lists of
 * the returned TaskChanges. The cases follow the ways common tools write files, plus half-written
 * files, an overflowed event queue, the store's own writes, and an index that is lost, damaged or
 * cut short. A zone with daylight saving is set and the log is captured so tests can check what
 * the store logged.
 */
#include "CalendarTestSupport.h"
#include "platform/calendar/CalCalendarStore.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

using testing::readText;
using testing::taskText;
using testing::writeText;
namespace fs = std::filesystem;

// The argument order follows TaskChanges' members: inserted, updated, deleted.
TaskChanges changes(std::vector<std::string> inserted, std::vector<std::string> updated,
                    std::vector<std::string> deleted) {
    return TaskChanges{std::move(inserted), std::move(updated), std::move(deleted)};
}

// Renders changes for failure messages: two inserted UIDs a and b and nothing else give inserted
// [a,b] updated [] deleted [].
std::string describe(const TaskChanges& c) {
    auto list = [](const std::vector<std::string>& uids) {
        std::string out;
        for (const std::string& uid : uids)
            out += (out.empty() ? "" : ",") + uid;
        return "[" + out + "]";
    };
    return "inserted " + list(c.inserted) + " updated " + list(c.updated) + " deleted " +
           list(c.deleted);
}

// Writes into an existing file without replacing it, as vim and cp do.
void writeInPlace(const std::string& path, const std::string& text) {
    // Without O_CREAT a missing file fails the open and the assertion, which returns only from
    // this helper; O_TRUNC keeps the same file, changed where it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << path;
    // A short write fails the test instead of leaving a partial file unnoticed.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class StoreChanges : public ::testing::Test {
  protected:
    testing::LocalZone berlin;
    testing::LogCapture log;
    testing::TemporaryFolder folder;
    const std::string root = folder.path() + "/calendars";

    // Two calendars of another program's making, three tasks.
    void seed() {
        // The store has never seen this root, so there is no index and a first changesSinceLastRun
        // reports all three tasks inserted.
        fs::create_directories(root + "/a");
        fs::create_directories(root + "/b");
        writeText(root + "/a/displayname", "A");
        writeText(root + "/b/displayname", "B");
        writeText(root + "/a/keep.ics", taskText("keep", "Keep"));
        writeText(root + "/a/edit.ics", taskText("edit", "Edit me"));
        writeText(root + "/b/other.ics", taskText("other", "Other"));
    }
    static TaskChanges collect(CalCalendarStore& store) {
        // collectChanges is called at once, without waiting for changesDueAt, and the tests expect
        // it to hold everything readEvents just read.
        store.readEvents();
        return store.collectChanges();
    }
};

TEST_F(StoreChanges, EachKindOfOutsideEditIsReported) {
    // edit runs after the store has read the seed, expected is what one collect then reports, and
    // check, when set, inspects the store afterwards.
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> edit;
        TaskChanges expected;
        std::function<void(CalCalendarStore&)> check;
    };
    const std::string edited = taskText("edit", "Edited");
    const Case cases[] = {
        {"todoman's create: a hard link from a temporary dot-file",
         [](const std::string& r) {
             // new.ics appears only as a link to a whole file; the temporary dot-file itself is
             // never taken as a task.
             writeText(r + "/a/.tmp123", taskText("new", "New"));
             ASSERT_EQ(::link((r + "/a/.tmp123").c_str(), (r + "/a/new.ics").c_str()), 0);
             ::unlink((r + "/a/.tmp123").c_str());
         },
         changes({"new"}, {}, {}),
         [](CalCalendarStore& s) { EXPECT_EQ(s.taskWithUID("new")->calendarUid, "a"); }},
        {"todoman's edit: a rename over the file",
         [&](const std::string& r) {
             // The rename puts a different file in place of edit.ics, but the UID stays, so it
             // counts as an update.
             writeText(r + "/a/.tmp456", edited);
             ::rename((r + "/a/.tmp456").c_str(), (r + "/a/edit.ics").c_str());
         },
         changes({}, {"edit"}, {}),
         [](CalCalendarStore& s) { EXPECT_EQ(s.taskWithUID("edit")->title, "Edited"); }},
        {"an edit in place (cp, vim)",
         [&](const std::string& r) { writeInPlace(r + "/a/edit.ics", edited); },
         changes({}, {"edit"}, {}),
         [](CalCalendarStore& s) { EXPECT_EQ(s.taskWithUID("edit")->title, "Edited"); }},
        {"vim with a backup: rename away, write anew, drop the backup",
         [&](const std::string& r) {
             ::rename((r + "/a/edit.ics").c_str(), (r + "/a/edit.ics~").c_str());
             // The UID leaves edit.ics and returns to it before the next collect; only the net
             // change, one update, is reported.
             writeText(r + "/a/edit.ics", edited);
             ::unlink((r + "/a/edit.ics~").c_str());
         },
         changes({}, {"edit"}, {}), nullptr},
        {"todoman's move: a rename across calendars",
         [](const std::string& r) {
             ::rename((r + "/a/edit.ics").c_str(), (r + "/b/edit.ics").c_str());
         },
         changes({}, {"edit"}, {}),
         [](CalCalendarStore& s) { EXPECT_EQ(s.taskWithUID("edit")->calendarUid, "b"); }},
        {"a delete", [](const std::string& r) { ::unlink((r + "/a/edit.ics").c_str()); },
         changes({}, {}, {"edit"}),
         [](CalCalendarStore& s) { EXPECT_FALSE(s.taskWithUID("edit")); }},
        {"a task turned into an event",
         [](const std::string& r) {
             // Same UID, but a VEVENT: the file no longer holds a task, so the task is reported
             // deleted.
             writeText(r + "/a/edit.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:edit\r\n"
                                          "END:VEVENT\r\nEND:VCALENDAR\r\n");
         },
         changes({}, {}, {"edit"}), nullptr},
        {"a new file name, same content",
         [](const std::string& r) {
             ::rename((r + "/a/edit.ics").c_str(), (r + "/a/renamed.ics").c_str());
         },
         changes({}, {}, {}), nullptr},
        {"a touch",
         [](const std::string& r) { writeInPlace(r + "/a/edit.ics", readText(r + "/a/edit.ics")); },
         changes({}, {}, {}), nullptr},
        // A calendar that goes away says nothing about its tasks: reporting
        // them deleted would delete them at the service.
        {"a calendar folder removed", [](const std::string& r) { fs::remove_all(r + "/a"); },
         changes({}, {}, {}),
         [](CalCalendarStore& s) { EXPECT_TRUE(s.tasksInCalendars({"a"}).empty()); }},
        {"a calendar folder moved out of the store",
         [](const std::string& r) { ::rename((r + "/a").c_str(), (r + "-elsewhere").c_str()); },
         changes({}, {}, {}), nullptr},
        {"the whole store removed", [](const std::string& r) { fs::remove_all(r); },
         changes({}, {}, {}), nullptr},
        {"a calendar folder renamed: the same calendar, its tasks unchanged",
         [](const std::string& r) { ::rename((r + "/a").c_str(), (r + "/a2").c_str()); },
         changes({}, {}, {}),
         [](CalCalendarStore& s) { EXPECT_EQ(s.tasksInCalendars({"a2"}).size(), 2u); }},
        {"a calendar folder renamed and a task of it edited",
         [&](const std::string& r) {
             ::rename((r + "/a").c_str(), (r + "/a2").c_str());
             // The folder rename and the edit are collected together, and only the edit is
             // reported.
             writeInPlace(r + "/a2/edit.ics", edited);
         },
         changes({}, {"edit"}, {}), nullptr},
        {"junk beside the tasks",
         [](const std::string& r) {
             // A file without .ics, a dot-file and an item cut short: none of them becomes a task.
             writeText(r + "/a/notes.txt", taskText("n1", "N"));
             writeText(r + "/a/.hidden.ics", taskText("n2", "N"));
             writeText(r + "/a/broken.ics", "BEGIN:VCALENDAR\r\n");
         },
         changes({}, {}, {}), nullptr},
    };
    // Each case starts from a fresh seed and a new store; the -elsewhere folder is cleared for the
    // case that moves a calendar out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::remove_all(root + "-elsewhere");
        seed();
        CalCalendarStore store(root);
        // Whole vectors are compared, and the store lists the UIDs sorted here, edit, keep, other,
        // though the seed wrote keep first.
        ASSERT_EQ(store.changesSinceLastRun(), changes({"edit", "keep", "other"}, {}, {}))
            << "no index yet: each task found once";
        c.edit(root);
        const TaskChanges got = collect(store);
        EXPECT_EQ(got, c.expected) << describe(got);
        if (c.check)
            c.check(store);
        // A second collect is empty: each change is reported once.
        EXPECT_TRUE(collect(store).empty()) << "reported once";
    }
}

TEST_F(StoreChanges, NewCalendarFolderIsWatchedAndScanned) {
    seed();
    CalCalendarStore store(root);
    // The folder and its first file both exist before readEvents runs, so the store has no watch
    // on c yet.
    fs::create_directories(root + "/c");
    // Written before the store has a watch on the folder: found by the scan.
    writeText(root + "/c/first.ics", taskText("first", "First"));
    // On seeing the new folder the store watches it and scans it, which finds first.ics.
    store.readEvents();
    writeText(root + "/c/second.ics", taskText("second", "Second"));
    // first, from the scan, and second, from the new watch, arrive in one collect.
    const TaskChanges got = collect(store);
    EXPECT_EQ(got, changes({"first", "second"}, {}, {})) << describe(got);
    writeText(root + "/c/third.ics", taskText("third", "Third"));
    EXPECT_EQ(collect(store), changes({"third"}, {}, {})) << "the new folder stays watched";
}

TEST_F(StoreChanges, HalfWrittenFilesWaitUntilTheyAreWhole) {
    seed();
    CalCalendarStore store(root);
    const std::string fresh = taskText("late", "Late");
    // Half a task text has no END:VTODO, so the store gets no task from it and reports nothing
    // until the whole text is there.
    writeText(root + "/a/late.ics", fresh.substr(0, fresh.size() / 2));
    EXPECT_TRUE(collect(store).empty());
    writeText(root + "/a/late.ics", fresh);
    EXPECT_EQ(collect(store), changes({"late"}, {}, {}));

    // A known task half rewritten keeps what it was until the rest arrives.
    const std::string edited = taskText("edit", "Edited in two goes");
    // The first 56 bytes are the three VCALENDAR header lines and the next four are BEGI, so the
    // cut holds no task at all.
    writeInPlace(root + "/a/edit.ics", edited.substr(0, 60));
    EXPECT_TRUE(collect(store).empty());
    EXPECT_EQ(store.taskWithUID("edit")->title, "Edit me");
    EXPECT_TRUE(log.contains("keeping the task it held"));
    writeInPlace(root + "/a/edit.ics", edited);
    EXPECT_EQ(collect(store), changes({}, {"edit"}, {}));
    EXPECT_EQ(store.taskWithUID("edit")->title, "Edited in two goes");
}

// Another program changed a task's file and the store has not collected it
// yet: a rewrite then would write over that change. It waits instead,
// leaves the file as the other program made it, and the change is reported.
TEST_F(StoreChanges, ARewriteWaitsForAnOutsideChangeNotYetCollected) {
    // outside changes the file after the store read it and before saveTask; reported is what the
    // next collect gives.
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> outside;
        TaskChanges reported;
    };
    const std::string edited = taskText("edit", "Edited elsewhere");
    const Case cases[] = {
        {"removed", [](const std::string& path) { fs::remove(path); }, changes({}, {}, {"edit"})},
        {"half rewritten in place",
         [&](const std::string& path) { writeInPlace(path, edited.substr(0, 60)); },
         changes({}, {}, {})},
        {"another task in its place",
         [](const std::string& path) { writeText(path, taskText("stranger", "Stranger")); },
         changes({"stranger"}, {}, {"edit"})},
        {"its title edited", [&](const std::string& path) { writeText(path, edited); },
         changes({}, {"edit"}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        seed();
        const std::string path = root + "/a/edit.ics";
        CalCalendarStore store(root);
        // A copy taken before the outside change, with a priority set so that saving it has
        // something to write.
        CalTask task = *store.taskWithUID("edit");
        task.priority = 5;
        c.outside(path);
        // The file as the other program left it, or nullopt if it was removed, to compare after
        // the refused save.
        const std::optional<std::string> outsideText =
            fs::exists(path) ? std::optional(readText(path)) : std::nullopt;
        // The save is refused in every case, the removal included.
        EXPECT_FALSE(store.saveTask(task));
        EXPECT_TRUE(log.contains("not rewriting task edit"));
        EXPECT_EQ(fs::exists(path) ? std::optional(readText(path)) : std::nullopt, outsideText)
            << "the other program's file is left as it made it";
        // The held-back change is reported now; the half rewrite reports nothing, since the half
        // file holds no task and the known one is kept.
        const TaskChanges got = collect(store);
        EXPECT_EQ(got, c.reported) << describe(got);
    }
    // Once collected, the store's picture holds the edit, and a save keeps it.
    CalCalendarStore store(root);
    CalTask task = *store.taskWithUID("edit");
    EXPECT_EQ(task.title, "Edited elsewhere");
    task.priority = 5;
    // The task came from the store's picture, so the outside title is written back along with the
    // new priority.
    ASSERT_TRUE(store.saveTask(task));
    const std::string text = readText(root + "/a/edit.ics");
    EXPECT_NE(text.find("SUMMARY:Edited elsewhere"), std::string::npos);
    EXPECT_NE(text.find("PRIORITY:5"), std::string::npos);
}

TEST_F(StoreChanges, OwnWritesAreNeverReported) {
    seed();
    CalCalendarStore store(root);
    // saveCalendar gives the calendar the uid the new task is then put under.
    CalCalendar mine{"", "Mine"};
    ASSERT_TRUE(store.saveCalendar(mine));
    CalTask task = store.newTask();
    task.calendarUid = mine.uid;
    task.title = "Mine";
    ASSERT_TRUE(store.saveTask(task));
    task.title = "Mine, renamed";
    task.setCompletedDate(testing::utcTime(2024, 1, 1, 0, 0));
    ASSERT_TRUE(store.saveTask(task));
    task.calendarUid = "b";
    ASSERT_TRUE(store.saveTask(task)) << "moved by the store itself";
    CalTask foreign = *store.taskWithUID("edit");
    foreign.title = "Edited by the store";
    ASSERT_TRUE(store.saveTask(foreign));
    ASSERT_TRUE(store.removeTask("keep"));
    ASSERT_TRUE(store.removeCalendar(mine.uid));
    ASSERT_TRUE(store.removeCalendar("b"));
    store.readEvents();
    EXPECT_TRUE(store.changesDueAt()) << "events did arrive";
    // The store's own writes raised events but are not reported as changes.
    EXPECT_TRUE(store.collectChanges().empty());
    EXPECT_TRUE(CalCalendarStore(root).changesSinceLastRun().empty()) << "nor after a restart";
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "nothing went wrong";
}

TEST_F(StoreChanges, OverflowedEventQueueIsMadeUpByARescan) {
    seed();
    CalCalendarStore store(root);
    // More events than the kernel queues by default (16384): own writes only.
    const int max = std::stoi(readText("/proc/sys/fs/inotify/max_queued_events"));
    // max / 3 + 100 saves, 5561 with a limit of 16384, are taken to raise more than max events, so
    // the queue overflows and the outside edits can be found only by a rescan.
    const int tasks = max / 3 + 100;
    for (int i = 0; i < tasks; ++i) {
        CalTask task = store.newTask();
        task.calendarUid = "b";
        task.title = "Bulk " + std::to_string(i);
        ASSERT_TRUE(store.saveTask(task));
    }
    writeText(root + "/a/outside.ics", taskText("outside", "Made outside"));
    ::unlink((root + "/a/keep.ics").c_str());
    const TaskChanges got = collect(store);
    // Only the two outside changes are reported, none of the bulk saves.
    EXPECT_EQ(got, changes({"outside"}, {}, {"keep"})) << describe(got);
    // Calendar b holds other and every bulk task: tasks + 1.
    EXPECT_EQ(store.tasksInCalendars({"b"}).size(), static_cast<std::size_t>(tasks + 1));
}

TEST_F(StoreChanges, BurstsAreDueAfterAQuietSpell) {
    seed();
    CalCalendarStore store(root);
    // Nothing is pending, so there is no due time.
    EXPECT_FALSE(store.changesDueAt());
    const auto before = std::chrono::steady_clock::now();
    writeText(root + "/a/x.ics", taskText("x", "X"));
    store.readEvents();
    const auto due = store.changesDueAt();
    ASSERT_TRUE(due);
    // A write at time t is due about 200 ms later: at least 200 ms after before, at most 200 ms
    // after now.
    EXPECT_GE(*due, before + std::chrono::milliseconds(200));
    EXPECT_LE(*due, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    EXPECT_EQ(store.collectChanges(), changes({"x"}, {}, {}));
    // Collecting clears the due time, and a read with no new events leaves it unset.
    EXPECT_FALSE(store.changesDueAt());
    store.readEvents();
    EXPECT_FALSE(store.changesDueAt()) << "nothing new";
}

TEST_F(StoreChanges, OfflineEditsAreReportedOnceAtTheNextStart) {
    seed();
    {
        // The first run writes the index, including the task the store saves itself, which the
        // next run must not report.
        CalCalendarStore first(root);
        EXPECT_EQ(first.changesSinceLastRun(), changes({"edit", "keep", "other"}, {}, {}))
            << "no index yet: each task found once, none deleted";
        CalTask own = first.newTask();
        own.calendarUid = "a";
        own.title = "Written by the store";
        ASSERT_TRUE(first.saveTask(own));
    }
    // While the owner is not running:
    writeText(root + "/a/edit.ics", taskText("edit", "Edited offline"));
    ::rename((root + "/b/other.ics").c_str(), (root + "/a/other.ics").c_str());
    ::unlink((root + "/a/keep.ics").c_str());
    // While the store is down: edit rewritten, other moved to a, keep removed and new written; the
    // move counts as an update, not a delete and insert.
    writeText(root + "/b/new.ics", taskText("new", "New offline"));

    {
        CalCalendarStore second(root);
        // The store reads the offline edit when it is built, before any changes are asked for.
        EXPECT_EQ(second.taskWithUID("edit")->title, "Edited offline");
        const TaskChanges got = second.changesSinceLastRun();
        EXPECT_EQ(got, changes({"new"}, {"edit", "other"}, {"keep"})) << describe(got);
        // Asking again in the same run gives nothing.
        EXPECT_TRUE(second.changesSinceLastRun().empty());
    }
    EXPECT_TRUE(CalCalendarStore(root).changesSinceLastRun().empty()) << "reported once only";
}

// A task made while the index was lost or damaged is not passed over, and
// nothing is reported deleted.
TEST_F(StoreChanges, ALostOrUnreadableIndexIsRebuiltReportingNoDeletions) {
    // A missing index and one full of garbage are both tried; each round seeds afresh and lets one
    // store write a sound index first.
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "lost" : "unreadable");
        fs::remove_all(root);
        seed();
        { CalCalendarStore(root).changesSinceLastRun(); }
        const std::string index = root + "/.corvane-index";
        ASSERT_TRUE(fs::exists(index));
        if (lost)
            fs::remove(index);
        else
            writeText(index, "this is not an index\n");
        // new is added and other removed while the index is gone, so the removal cannot be told
        // and nothing may be reported deleted.
        writeText(root + "/a/new.ics", taskText("new", "New"));
        ::unlink((root + "/b/other.ics").c_str());
        {
            CalCalendarStore second(root);
            EXPECT_EQ(second.changesSinceLastRun(), changes({"edit", "keep", "new"}, {}, {}));
            // Only the damaged index is logged as unreadable.
            EXPECT_EQ(log.contains("is unreadable"), !lost);
        }
        ::unlink((root + "/a/new.ics").c_str());
        // The rebuilt index lists new, so removing it now is reported as a deletion.
        EXPECT_EQ(CalCalendarStore(root).changesSinceLastRun(), changes({}, {}, {"new"}))
            << "the rebuilt index works";
    }
}

TEST_F(StoreChanges, IndexLineCutShortByACrashIsIgnored) {
    seed();
    {
        CalCalendarStore first(root);
        CalTask own = first.newTask();
        own.calendarUid = "a";
        own.title = "Saved just before the crash";
        ASSERT_TRUE(first.saveTask(own));
    }
    const std::string index = root + "/.corvane-index";
    const std::string text = readText(index);
    // The index ends its last line with a newline, so the cut below leaves that line unfinished.
    ASSERT_EQ(text.back(), '\n');
    // Dropping the last 10 bytes cuts the final line short; its task is reported inserted, and the
    // whole lines before it still hold.
    writeText(index, text.substr(0, text.size() - 10));
    CalCalendarStore second(root);
    const TaskChanges got = second.changesSinceLastRun();
    EXPECT_EQ(got.inserted.size(), 1u) << "only the task of the cut line: " << describe(got);
    EXPECT_TRUE(got.updated.empty() && got.deleted.empty());
    EXPECT_TRUE(log.contains("cut short"));
}

} // namespace
} // namespace corvane
