// The store against what other programs and users may leave in it: FIFOs
// where files should be, huge items, folders that vanish or cannot be read,
// a umask that gives everything away.

#include "CalendarTestSupport.h"
#include "platform/calendar/CalCalendarStore.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::taskText;
using testing::writeText;
namespace fs = std::filesystem;

// Each test gets its own temporary folder and log capture; folder must be declared before root
// because root is built from its path.
class HostileStore : public ::testing::Test {
  protected:
    testing::LogCapture log;
    testing::TemporaryFolder folder;
    const std::string root = folder.path() + "/calendars";

    void makeCalendarFolder(const std::string& name, const std::string& title) {
        fs::create_directories(root + "/" + name);
        writeText(root + "/" + name + "/displayname", title);
    }
    // Keeps the permission bits together with setuid, setgid and sticky, and gives 0 when stat
    // fails, so a missing path never matches an expected mode.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

TEST_F(HostileStore, AFifoWhereAFileShouldBeNeverBlocks) {
    // A FIFO is tried in a calendar's displayname and in the store's index, each round from an
    // empty root so the rounds do not mix.
    for (const std::string name : {"a/displayname", ".corvane-index"}) {
        SCOPED_TRACE(name);
        fs::remove_all(root);
        makeCalendarFolder("a", "A");
        writeText(root + "/a/t.ics", taskText("t", "Task"));
        const std::string fifo = root + "/" + name;
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The store runs on its own thread so that an open blocking on the FIFO shows up as a
        // timeout instead of a hung test.
        auto work = std::async(std::launch::async, [&] {
            CalCalendarStore store(root);
            return std::make_pair(store.calendars().size(), store.tasksInCalendars({"a"}).size());
        });
        if (work.wait_for(5s) != std::future_status::ready) {
            // Opened for reading and writing, the FIFO lets the blocked open go.
            ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
            // The thread is joined before moving on, since its lambda refers by reference to this
            // round's fifo and the fixture.
            work.wait();
            ADD_FAILURE() << "blocked on " << fifo;
            continue;
        }
        // One calendar and one task: the FIFO neither drops calendar a nor keeps its task from
        // loading.
        EXPECT_EQ(work.get(), std::make_pair(std::size_t{1}, std::size_t{1}));
        EXPECT_TRUE(log.contains("not a regular file: " + fifo));
    }
    // The index is written anew in the FIFO's place.
    EXPECT_TRUE(fs::is_regular_file(root + "/.corvane-index"));
}

TEST_F(HostileStore, AnItemAboveTheSizeLimitIsSkippedWithALogLine) {
    makeCalendarFolder("a", "A");
    writeText(root + "/a/small.ics", taskText("small", "Small"));
    // The summary alone is 1500 * 1024 = 1536000 bytes.
    writeText(root + "/a/huge.ics", taskText("huge", std::string(1500 * 1024, 'x')));
    CalCalendarStore store(root);
    const auto tasks = store.tasksInCalendars({"a"});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].uid, "small");
    EXPECT_FALSE(store.taskWithUID("huge"));
    EXPECT_TRUE(log.contains("too large")) << "skipped with a word";
    EXPECT_TRUE(log.contains(root + "/a/huge.ics"));
}

TEST_F(HostileStore, TheRootIsPrivateWhateverTheUmaskAndMadeAgainWhenItGoes) {
    // With a zero umask a plain mkdir would give 0777, so 0700 shows the store sets the modes
    // itself; the old mask is restored only after the store is gone.
    const mode_t previous = ::umask(0);
    const std::string deep = folder.path() + "/data/corvane/calendars";
    {
        CalCalendarStore store(deep);
        EXPECT_EQ(modeOf(deep), 0700u);
        EXPECT_EQ(modeOf(folder.path() + "/data"), 0700u);

        // The root vanishes under a running store, and the events that follow report no task
        // changes.
        fs::remove_all(deep);
        store.readEvents();
        EXPECT_TRUE(store.collectChanges().empty());
        // The calendar's uid names its folder, so saving it needs the root made again.
        CalCalendar calendar = store.calendar();
        calendar.title = "Inbox";
        EXPECT_TRUE(store.saveCalendar(calendar)) << "the root is made again";
        EXPECT_EQ(modeOf(deep), 0700u);
        EXPECT_EQ(modeOf(deep + "/" + calendar.uid), 0700u);
        EXPECT_EQ(store.calendars().size(), 1u);

        // And watched again: another program's task in it is reported.
        writeText(deep + "/" + calendar.uid + "/new.ics", taskText("new", "New"));
        // Polls for up to five seconds, collecting only once changesDueAt has passed, because the
        // store holds changes back until then.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        TaskChanges changes;
        while (changes.inserted.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(250ms);
            store.readEvents();
            if (store.changesDueAt() && *store.changesDueAt() <= std::chrono::steady_clock::now())
                changes = store.collectChanges();
        }
        EXPECT_EQ(changes.inserted, std::vector<std::string>{"new"});
    }
    ::umask(previous);
}

// A folder that cannot be listed hides its tasks; it does not delete them.
// As root nothing is unreadable, so the store runs as nobody for this.
TEST_F(HostileStore, AFolderThatCannotBeListedAtStartReportsNoDeletions) {
    makeCalendarFolder("a", "A");
    makeCalendarFolder("b", "B");
    writeText(root + "/a/a1.ics", taskText("a1", "One"));
    writeText(root + "/a/a2.ics", taskText("a2", "Two"));
    writeText(root + "/b/b1.ics", taskText("b1", "Three"));
    // A first run writes the index listing a1, a2 and b1.
    ASSERT_TRUE(CalCalendarStore(root).changesSinceLastRun().deleted.empty()); // the index
    fs::remove(root + "/b/b1.ics"); // a real deletion, for contrast
    // As root, file modes do not stop listing, so the tree is given to user and group 65534 and
    // the child drops to them; 0755 on the temporary folder lets that user reach root, and lchown
    // leaves link targets alone.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    }
    // Mode 0 makes the folder unlistable even for its owner.
    ASSERT_EQ(::chmod((root + "/a").c_str(), 0), 0);
    // The block runs in a child process, so setuid there leaves this process unchanged; exit codes
    // 3, 1 and 2 tell which step failed, and only b1, which really went, may be reported deleted.
    EXPECT_EXIT(
        {
            if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::_Exit(3);
            CalCalendarStore store(root);
            const TaskChanges changes = store.changesSinceLastRun();
            if (changes.deleted != std::vector<std::string>{"b1"})
                std::_Exit(1);
            if (!changes.inserted.empty() || !changes.updated.empty())
                std::_Exit(2);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod((root + "/a").c_str(), 0700);
}

TEST_F(HostileStore, AFileWithSeveralTasksIsLogged) {
    makeCalendarFolder("a", "A");
    // Two tasks with different UIDs in one file: the first is kept and the file is named in the
    // log.
    const std::string two = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
                            "BEGIN:VTODO\r\nUID:first\r\nSUMMARY:First\r\nEND:VTODO\r\n"
                            "BEGIN:VTODO\r\nUID:second\r\nSUMMARY:Second\r\nEND:VTODO\r\n"
                            "END:VCALENDAR\r\n";
    // One UID twice, the second with RECURRENCE-ID: a recurring task and one moved instance, which
    // together are a single task.
    const std::string recurring =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
        "BEGIN:VTODO\r\nUID:weekly\r\nSUMMARY:Weekly\r\nRRULE:FREQ=WEEKLY\r\n"
        "DTSTART:20260105T090000Z\r\nEND:VTODO\r\n"
        "BEGIN:VTODO\r\nUID:weekly\r\nRECURRENCE-ID:20260112T090000Z\r\nSUMMARY:Moved\r\n"
        "END:VTODO\r\nEND:VCALENDAR\r\n";
    writeText(root + "/a/two.ics", two);
    writeText(root + "/a/weekly.ics", recurring);
    CalCalendarStore store(root);
    ASSERT_TRUE(store.taskWithUID("first"));
    EXPECT_TRUE(log.contains(root + "/a/two.ics: it holds 2 tasks; only the one with UID first"));
    EXPECT_TRUE(store.taskWithUID("weekly"));
    EXPECT_FALSE(log.contains("weekly.ics")) << "overridden instances of one task are no fault";
}

} // namespace
} // namespace corvane
