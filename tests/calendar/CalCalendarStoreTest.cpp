/*
 * Tests a calendar store that keeps each calendar as a folder under a root directory, titled by
 * the folder's displayname file, with each task stored as an .ics file inside it. The tests
 * create, list, retitle and remove calendars, and save, query and remove tasks. They cover how
 * task file names come from UIDs and how files left by other programs are skipped, logged or kept.
 * They also cover duplicate UIDs, preserving lines that another program added, and the default
 * root. The fixture gives each test a fixed local zone, captured log lines and a fresh temporary
 * root.
 */
#include "platform/calendar/CalCalendarStore.h"

#include "CalendarTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvane {
namespace {

using testing::readText;
using testing::taskText;
using testing::utcTime;
using testing::writeText;
namespace fs = std::filesystem;

class StoreOperations : public ::testing::Test {
  protected:
    testing::LocalZone berlin;
    testing::LogCapture log;
    testing::TemporaryFolder folder;
    // Initialized from folder, which is declared just above it, so the temporary path exists
    // first.
    const std::string root = folder.path() + "/calendars";

    // Sorted, because the order of directory_iterator is unspecified.
    std::vector<std::string> filesIn(const std::string& calendarUid) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root + "/" + calendarUid))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> titles(const std::vector<CalTask>& tasks) {
        std::vector<std::string> out;
        for (const CalTask& task : tasks)
            out.push_back(task.title);
        return out;
    }
    void makeCalendarFolder(const std::string& name, const std::optional<std::string>& title) {
        fs::create_directories(root + "/" + name);
        if (title)
            writeText(root + "/" + name + "/displayname", *title);
    }
};

// A random UUID in lower case: 8-4-4-4-12 hex digits, version 4, variant 10xx.
bool isUuid(std::string_view text) {
    if (text.size() != 36 || text[14] != '4' ||
        std::string_view("89ab").find(text[19]) == std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-'
                 : std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos)
            return false;
    }
    return true;
}

TEST_F(StoreOperations, CalendarsAreFoldersTitledByDisplayname) {
    // Constructing the store creates the root directory.
    CalCalendarStore store(root);
    EXPECT_TRUE(fs::is_directory(root)) << "the root is created";
    EXPECT_TRUE(store.calendars().empty());

    CalCalendar work = store.calendar();
    EXPECT_TRUE(isUuid(work.uid)) << work.uid;
    EXPECT_TRUE(store.calendars().empty()) << "a new calendar is not saved yet";
    work.title = "Work";
    ASSERT_TRUE(store.saveCalendar(work));
    EXPECT_EQ(readText(root + "/" + work.uid + "/displayname"), "Work");
    EXPECT_EQ(store.calendarWithUID(work.uid), work);

    // Made by other programs: no displayname (title = folder name), one with
    // the line end `echo` leaves; dot-folders and plain files are no calendars.
    makeCalendarFolder("personal", std::nullopt);
    // The trailing newline is dropped from the title.
    makeCalendarFolder("ZZ-shopping", "Shopping\n");
    makeCalendarFolder(".hidden", "Hidden");
    writeText(root + "/notes.txt", "not a calendar");

    const std::vector<CalCalendar> expected = {
        {"ZZ-shopping", "Shopping"}, {"personal", "personal"}, {work.uid, "Work"}};
    // UIDs compare by byte, so ZZ-shopping comes before personal, because capitals sort first. The
    // random UID may land anywhere, which is why the expected list is sorted rather than written
    // in order.
    std::vector<CalCalendar> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end(),
              [](const CalCalendar& a, const CalCalendar& b) { return a.uid < b.uid; });
    EXPECT_EQ(store.calendars(), sortedExpected) << "ordered by UID";

    work.title = "Work (old)";
    ASSERT_TRUE(store.saveCalendar(work));
    EXPECT_EQ(store.calendarWithUID(work.uid)->title, "Work (old)");
    EXPECT_EQ(store.calendars().size(), 3u) << "retitling makes no new calendar";

    // Empty names, dot names, a path that climbs out of the root, a hidden folder and an unknown
    // name all find no calendar.
    for (const char* bad : {"", ".", "..", "../calendars", ".hidden", "nope"})
        EXPECT_FALSE(store.calendarWithUID(bad)) << bad;
}

TEST_F(StoreOperations, TasksAreSavedQueriedAndRemoved) {
    CalCalendarStore store(root);
    CalCalendar home{"", "Home"};
    CalCalendar work{"", "Work"};
    // Saving a calendar with an empty UID assigns one.
    ASSERT_TRUE(store.saveCalendar(home));
    ASSERT_TRUE(store.saveCalendar(work));
    EXPECT_FALSE(home.uid.empty());

    CalTask call = store.newTask();
    EXPECT_TRUE(isUuid(call.uid)) << "readable before the save";
    EXPECT_FALSE(store.taskWithUID(call.uid));
    call.calendarUid = home.uid;
    call.title = "Call Bob @home @phone";
    call.dueDate = utcTime(2024, 3, 31, 10, 0);
    ASSERT_TRUE(store.saveTask(call));
    EXPECT_EQ(filesIn(home.uid), sorted({call.uid + ".ics", "displayname"}));
    EXPECT_EQ(store.taskWithUID(call.uid), call);

    CalTask report = store.newTask();
    report.calendarUid = work.uid;
    report.title = "Report";
    report.setCompletedDate(utcTime(2024, 3, 30, 8, 0));
    ASSERT_TRUE(store.saveTask(report));
    CalTask another = store.newTask();
    another.calendarUid = work.uid;
    another.title = "Another";
    ASSERT_TRUE(store.saveTask(another));

    EXPECT_EQ(store.tasksInCalendars({home.uid}), std::vector<CalTask>{call});
    EXPECT_EQ(CalCalendarStore(root).taskWithUID(report.uid), report) << "read back from disk";
    // Calendars are answered in the order asked, and the repeated work UID adds nothing. That
    // gives two work tasks and then the home task, three in all.
    const auto both = store.tasksInCalendars({work.uid, home.uid, work.uid});
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both.back(), call) << "calendar by calendar, in the order asked";
    EXPECT_TRUE(store.tasksInCalendars({"no-such-calendar"}).empty());
    EXPECT_TRUE(store.taskWithUID(report.uid)->isCompleted());

    ASSERT_TRUE(store.removeTask(report.uid));
    EXPECT_FALSE(store.taskWithUID(report.uid));
    EXPECT_FALSE(fs::exists(root + "/" + work.uid + "/" + report.uid + ".ics"));
    EXPECT_FALSE(store.removeTask(report.uid)) << "already gone";

    ASSERT_TRUE(store.removeCalendar(work.uid));
    EXPECT_FALSE(fs::exists(root + "/" + work.uid));
    // Removing a calendar deletes its folder along with every task file in it.
    EXPECT_FALSE(store.taskWithUID(another.uid)) << "its tasks leave with it";
    EXPECT_EQ(store.calendars(), std::vector<CalCalendar>{home});
    EXPECT_FALSE(store.removeCalendar(work.uid));
    // The root survives a removal attempt on a name that points above it.
    EXPECT_FALSE(store.removeCalendar("..")) << "never outside the root";
    EXPECT_TRUE(fs::exists(root));
}

// saveTask fails for no calendar, an unknown calendar, a path that climbs out of the root and an
// empty UID. Nothing is written in any of these cases.
TEST_F(StoreOperations, RefusesTasksWithoutCalendarOrUid) {
    CalCalendarStore store(root);
    CalTask orphan = store.newTask();
    orphan.title = "Nowhere";
    EXPECT_FALSE(store.saveTask(orphan));
    orphan.calendarUid = "missing";
    EXPECT_FALSE(store.saveTask(orphan));
    orphan.calendarUid = "../..";
    EXPECT_FALSE(store.saveTask(orphan));
    CalTask noUid;
    noUid.calendarUid = "x";
    EXPECT_FALSE(store.saveTask(noUid));
    EXPECT_TRUE(log.contains("no calendar"));
    EXPECT_FALSE(store.taskWithUID(orphan.uid));
}

TEST_F(StoreOperations, FileNamesComeFromSafeUidsAndStayOnRewrite) {
    makeCalendarFolder("a", "A");
    makeCalendarFolder("b", "B");
    // Another program's item under a name that has nothing to do with its UID.
    writeText(root + "/a/weird name (1).ics", taskText("foreign@example.org", "Foreign"));
    CalCalendarStore store(root);

    struct Case {
        std::string uid;
        bool namedByUid;
    };
    // Only the first UID is used as a file name. An at sign, a slash, a leading dot, a non-ASCII
    // letter or 201 characters each get a random UUID file name instead, while the task keeps its
    // UID.
    const Case cases[] = {{"Plain_uid-1.2+3", true}, {"with@sign", false},
                          {"with/slash", false},     {".dotted", false},
                          {"ümlaut", false},         {std::string(201, 'x'), false}};
    for (const Case& c : cases) {
        CalTask task;
        task.uid = c.uid;
        task.calendarUid = "a";
        task.title = "t";
        ASSERT_TRUE(store.saveTask(task)) << c.uid;
        std::vector<std::string> added;
        for (const std::string& name : filesIn("a"))
            if (name != "displayname" && name != "weird name (1).ics")
                added.push_back(name);
        ASSERT_EQ(added.size(), 1u) << c.uid;
        if (c.namedByUid)
            EXPECT_EQ(added[0], c.uid + ".ics");
        else
            EXPECT_TRUE(isUuid(added[0].substr(0, added[0].size() - 4))) << added[0];
        EXPECT_EQ(store.taskWithUID(c.uid)->title, "t");
        ASSERT_TRUE(store.removeTask(c.uid));
    }

    CalTask foreign = *store.taskWithUID("foreign@example.org");
    foreign.title = "Foreign, renamed";
    // Rewriting a task keeps the file name it was found under, even one unrelated to its UID.
    ASSERT_TRUE(store.saveTask(foreign));
    EXPECT_EQ(filesIn("a"), (std::vector<std::string>{"displayname", "weird name (1).ics"}));
    foreign.calendarUid = "b";
    // Moving a task to another calendar moves its file under the same name, and the other
    // program's lines go with it.
    ASSERT_TRUE(store.saveTask(foreign));
    EXPECT_EQ(filesIn("a"), std::vector<std::string>{"displayname"});
    EXPECT_EQ(filesIn("b"), (std::vector<std::string>{"displayname", "weird name (1).ics"}));
    EXPECT_EQ(store.taskWithUID("foreign@example.org"), foreign);
    EXPECT_NE(readText(root + "/b/weird name (1).ics").find("PRODID:-//test//hand//EN"),
              std::string::npos)
        << "the other program's lines moved along";
}

TEST_F(StoreOperations, SkipsWhatIsNoTaskAndLogsWhatDoesNotParse) {
    makeCalendarFolder("c", "C");
    const std::string dir = root + "/c/";
    writeText(dir + "task.ics", taskText("good", "Good"));
    writeText(dir + ".hidden.ics", taskText("hidden", "Hidden"));
    writeText(dir + "task.ics.bak", taskText("backup", "Backup"));
    writeText(dir + "notes.txt", taskText("notes", "Notes"));
    writeText(dir + "broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:broken\r\n");
    // The explicit length keeps the leading NUL byte, so all ten bytes reach the file.
    writeText(dir + "garbage.ics", std::string("\0\x01\x02 binary", 10));
    writeText(dir + "event.ics",
              "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:event\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // A directory named like a task file and a dangling symlink are skipped without breaking the
    // listing.
    fs::create_directories(dir + "folder.ics");
    ::symlink("/nonexistent/target.ics", (dir + "dangling.ics").c_str());
    // Files directly in the root belong to no calendar and are not tasks.
    writeText(root + "/stray.ics", taskText("stray", "Stray at the root"));

    CalCalendarStore store(root);
    EXPECT_EQ(titles(store.tasksInCalendars({"c"})), std::vector<std::string>{"Good"});
    for (const char* uid : {"hidden", "backup", "notes", "broken", "event", "stray"})
        EXPECT_FALSE(store.taskWithUID(uid)) << uid;
    EXPECT_TRUE(log.contains(dir + "broken.ics")) << "a file that does not parse is logged";
    EXPECT_TRUE(log.contains(dir + "garbage.ics"));
    // An event parses but is no task, so it is skipped without a log line.
    EXPECT_FALSE(log.contains(dir + "event.ics")) << "an event is no fault";
}

// When two files hold one UID, the file first by path wins, here a/original.ics over b/copy.ics.
// It wins on every fresh run, and the task is listed once even when both calendars are asked for.
TEST_F(StoreOperations, TwoFilesWithOneUidResolveTheSameWayEveryTime) {
    makeCalendarFolder("a", "A");
    makeCalendarFolder("b", "B");
    writeText(root + "/b/copy.ics", taskText("twin", "Copy in b"));
    writeText(root + "/a/original.ics", taskText("twin", "Original in a"));
    for (int run = 0; run < 2; ++run) {
        CalCalendarStore store(root);
        ASSERT_TRUE(store.taskWithUID("twin"));
        EXPECT_EQ(store.taskWithUID("twin")->title, "Original in a") << "first by path";
        EXPECT_EQ(store.tasksInCalendars({"a", "b"}).size(), 1u);
    }
    EXPECT_TRUE(log.contains("more than one file holds the task UID twin"));
    // Removing the task removes the file that is the task; the copy is
    // another program's, stays, and comes up as a task of its own.
    CalCalendarStore store(root);
    store.changesSinceLastRun();
    ASSERT_TRUE(store.removeTask("twin"));
    // Only the file that was the task is deleted. The copy then becomes the task with that UID.
    EXPECT_FALSE(fs::exists(root + "/a/original.ics"));
    EXPECT_TRUE(fs::exists(root + "/b/copy.ics"));
    ASSERT_TRUE(store.taskWithUID("twin"));
    EXPECT_EQ(store.taskWithUID("twin")->title, "Copy in b");
    store.readEvents();
    // After the removal, the copy surfacing from the other calendar reports the UID as inserted.
    EXPECT_EQ(store.collectChanges().inserted, std::vector<std::string>{"twin"});
}

TEST_F(StoreOperations, RewriteKeepsWhatAnotherProgramAddedMeanwhile) {
    makeCalendarFolder("a", "A");
    writeText(root + "/a/x.ics", taskText("x", "Before"));
    CalCalendarStore store(root);
    CalTask task = *store.taskWithUID("x");
    // Changed behind the store's back, not collected yet.
    writeText(root + "/a/x.ics", taskText("x", "Before", "X-ADDED-LATER:yes\r\n"));
    task.title = "After";
    // The save reads the file again, so a property written after the task was loaded survives
    // alongside the new summary.
    ASSERT_TRUE(store.saveTask(task));
    const std::string text = readText(root + "/a/x.ics");
    EXPECT_NE(text.find("X-ADDED-LATER:yes"), std::string::npos);
    EXPECT_NE(text.find("SUMMARY:After"), std::string::npos);
}

TEST_F(StoreOperations, DefaultRootFollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    // The root sits under corvane/calendars beneath XDG_DATA_HOME, and beneath HOME/.local/share
    // when that variable is unset.
    EXPECT_EQ(CalCalendarStore::defaultRoot(), "/tmp/xdg-data/corvane/calendars");
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(CalCalendarStore::defaultRoot(),
              std::string(home) + "/.local/share/corvane/calendars");
    // The variable is put back only if it was set before the test.
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
}

} // namespace
} // namespace corvane
