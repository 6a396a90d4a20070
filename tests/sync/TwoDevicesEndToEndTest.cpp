// Two devices through a CalDAV server: the agent's store synced by
// vdirsyncer with Radicale, and a second vdir, the user's other device,
// synced with the same Radicale and edited with todoman. Everything runs on
// 127.0.0.1 in temporary folders.

#include "CalendarFiles.h"
#include "SyncHarness.h"
#include "tests/support/Todoman.h"

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SyncHarness;
using testing::TodoEntry;

bool connects(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

using testing::fileWithSummary;
using testing::property;

// A vdir's items and calendar properties; the agent's own bookkeeping sits
// at the root.
testing::FileSnapshot snapshotOf(const std::string& root) {
    return testing::snapshotOf(root, true);
}

// How many tasks of this name the service holds (deleted ones aside), and
// whether one of them is completed.
struct AtService {
    int count = 0;
    bool completed = false;
};
AtService atService(const Value& account, const std::string& name) {
    AtService found;
    auto text = [](const Value& v, const char* key) {
        return v.get(key) != nullptr ? v.get(key)->stringOr("") : std::string_view();
    };
    if (const Value* lists = account.get("lists"); lists && lists->isArray())
        for (const Value& list : *lists->array())
            if (const Value* series = list.get("taskseries"); series && series->isArray())
                for (const Value& s : *series->array()) {
                    const Value* tasks = s.get("tasks");
                    if (text(s, "name") != name || tasks == nullptr || !tasks->isArray())
                        continue;
                    for (const Value& t : *tasks->array())
                        if (text(t, "deleted").empty()) {
                            ++found.count;
                            found.completed = found.completed || !text(t, "completed").empty();
                        }
                }
    return found;
}

// What one series of the account is now: what the service shows of it and
// how many of its tasks are deleted.
struct Series {
    std::string list;
    std::string name;
    std::string due;
    std::string completed;
    int deleted = 0;
    bool operator==(const Series&) const = default;
};
std::map<std::string, Series> seriesOf(const Value& account) {
    std::map<std::string, Series> found;
    auto text = [](const Value& v, const char* key) {
        return std::string(v.get(key) != nullptr ? v.get(key)->stringOr("") : "");
    };
    if (const Value* lists = account.get("lists"); lists && lists->isArray())
        for (const Value& list : *lists->array())
            if (const Value* series = list.get("taskseries"); series && series->isArray())
                for (const Value& s : *series->array()) {
                    Series& one = found[text(s, "id")];
                    one.list = text(list, "id");
                    one.name = text(s, "name");
                    if (const Value* tasks = s.get("tasks"); tasks && tasks->isArray())
                        for (const Value& t : *tasks->array()) {
                            one.due = text(t, "due");
                            one.completed = text(t, "completed");
                            one.deleted += text(t, "deleted").empty() ? 0 : 1;
                        }
                }
    return found;
}

// What a calendar application adds to an item that corvane never sets.
std::string addedProperties(const std::string& eol) {
    return "PRIORITY:1" + eol + "DESCRIPTION:Ask about the garden" + eol + "LOCATION:Office" + eol +
           "DTSTART;VALUE=DATE:20241021" + eol + "RRULE:FREQ=WEEKLY;BYDAY=MO" + eol;
}
void expectAddedProperties(const std::string& text) {
    for (const char* kept : {"PRIORITY:1", "DESCRIPTION:Ask about the garden", "LOCATION:Office",
                             "DTSTART;VALUE=DATE:20241021", "RRULE:FREQ=WEEKLY;BYDAY=MO"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " is kept in\n" << text;
}

class TwoDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program :
             {"/usr/bin/radicale", "/usr/bin/vdirsyncer", testing::Todoman::program})
            ASSERT_EQ(::access(program, X_OK), 0)
                << program << " is missing: scripts/install-deps.sh installs it";
        fs::create_directories(device2);
        radicale_.emplace(std::vector<std::string>{
            "/usr/bin/radicale", "--storage-filesystem-folder", work_.path() + "/server",
            "--server-hosts", "127.0.0.1:" + std::to_string(port_), "--auth-type", "none",
            "--logging-level", "warning"});
        for (int i = 0; i < 100 && !connects(port_); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(connects(port_)) << "Radicale did not start";
        std::ofstream(config_) << configText();
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
    }

    // The configuration a user writes: both vdirs against one server; the
    // agent's side keeps the titles the agent gives.
    std::string configText() const {
        const std::string server =
            "type = \"caldav\"\nurl = \"http://127.0.0.1:" + std::to_string(port_) +
            "/\"\nusername = \"user\"\npassword = \"none\"\n";
        return "[general]\nstatus_path = \"" + work_.path() + "/status/\"\n\n" +
               "[pair corvane]\na = \"corvane_local\"\nb = \"corvane_server\"\n"
               "collections = [\"from a\", \"from b\"]\nmetadata = [\"displayname\"]\n"
               "conflict_resolution = \"a wins\"\n\n"
               "[storage corvane_local]\ntype = \"filesystem\"\npath = \"" +
               harness.calendarsRoot() + "/\"\nfileext = \".ics\"\n\n" +
               "[storage corvane_server]\n" + server + "\n" +
               "[pair device2]\na = \"device2_local\"\nb = \"device2_server\"\n"
               "collections = [\"from a\", \"from b\"]\nmetadata = "
               "[\"displayname\"]\nconflict_resolution = \"a wins\"\n\n"
               "[storage device2_local]\ntype = \"filesystem\"\npath = \"" +
               device2 + "/\"\nfileext = \".ics\"\n\n" + "[storage device2_server]\n" + server;
    }

    void vdirsyncer(const std::string& command) {
        ChildProcess run({"/bin/sh", "-c", "yes | /usr/bin/vdirsyncer " + command},
                         {{"VDIRSYNCER_CONFIG", config_}, {"HOME", work_.path()}},
                         ChildProcess::Stderr::Merge);
        while (run.readLine(60s)) {
        }
        const auto status = run.wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "vdirsyncer " << command << ":\n"
            << run.output();
    }

    // A sync of everything: new collections made on the server, items both
    // ways, twice so that what one device sent reaches the other, titles.
    void syncDevices() {
        vdirsyncer("discover");
        vdirsyncer("sync");
        vdirsyncer("metasync");
        vdirsyncer("sync");
    }

    // The agent's cycle, once its watcher has taken in what vdirsyncer wrote.
    void syncAgent() {
        std::this_thread::sleep_for(600ms);
        ASSERT_TRUE(harness.sync()) << harness.agentLog();
    }

    void syncEverything() {
        syncAgent();
        syncDevices();
        syncAgent();
        syncDevices();
    }

    Value account() {
        const std::optional<Value> a = harness.admin().account();
        EXPECT_TRUE(a);
        return a.value_or(Value(Dict{}));
    }

    std::vector<TodoEntry> titled(const std::string& summary) {
        std::vector<TodoEntry> found;
        for (const TodoEntry& e : other.list())
            if (e.summary == summary)
                found.push_back(e);
        return found;
    }

    // How many items of the server's storage have this summary.
    int serverItems(const std::string& summary) const {
        int count = 0;
        for (const auto& [path, state] : testing::snapshotOf(work_.path() + "/server"))
            if (path.ends_with(".ics") && path.find(".Radicale") == std::string::npos &&
                property(state.first, "SUMMARY") == summary)
                ++count;
        return count;
    }

    testing::TemporaryFolder work_;
    const int port_ = freePort();
    std::optional<ChildProcess> radicale_;
    const std::string config_ = work_.path() + "/vdirsyncer.conf";
    SyncHarness harness{{testing::twoListsFixture}};
    const std::string device2 = work_.path() + "/device2";
    testing::Todoman other{device2, work_.path() + "/todoman"};
};

TEST_F(TwoDevices, ChangesMeetOnBothSidesOnceAndIdleRoundsTouchNothing) {
    syncEverything();
    EXPECT_EQ(other.list().size(), 3u);
    ASSERT_EQ(titled("Call Bob @home").size(), 1u);
    EXPECT_EQ(titled("Milk").at(0).list, "Inbox");

    // The other device adds its own properties to an item.
    const std::string file = fileWithSummary(device2, "Call Bob @home");
    ASSERT_FALSE(file.empty());
    std::string text = testing::readText(file);
    const std::string uid = property(text, "UID");
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    text.insert(text.find("END:VTODO"), addedProperties(eol));
    testing::writeText(file, text);
    syncEverything();

    // A change at the service reaches the other device as an update of the
    // same item, its properties kept.
    ASSERT_TRUE(harness.admin().changeTask("rename", "200", Dict{{"name", "Call Robert"}}));
    syncEverything();
    const std::string renamed = fileWithSummary(device2, "Call Robert @home");
    ASSERT_FALSE(renamed.empty()) << "the rename reached the other device";
    const std::string now = testing::readText(renamed);
    EXPECT_EQ(property(now, "UID"), uid);
    expectAddedProperties(now);
    EXPECT_EQ(other.list().size(), 3u);

    // Right after a change at the service, inside the interval, the other
    // device completes the task: the completion reaches the service once.
    ASSERT_TRUE(harness.admin().changeTask("retag", "201", Dict{{"tags", Array{Value("shop")}}}));
    syncEverything();
    const auto milk = titled("Milk @shop");
    ASSERT_EQ(milk.size(), 1u);
    other.run({"done", std::to_string(milk[0].id)});
    syncEverything();
    const AtService done = atService(account(), "Milk");
    EXPECT_EQ(done.count, 1);
    EXPECT_TRUE(done.completed);

    // So do a deletion and a new task made there right after changes at
    // the service.
    ASSERT_TRUE(harness.admin().changeTask("due", "202", Dict{{"due", "2024-11-01T23:00:00Z"}}));
    syncEverything();
    const auto report = titled("Report");
    ASSERT_EQ(report.size(), 1u);
    other.run({"delete", "--yes", std::to_string(report[0].id)});
    other.run({"new", "--list", "Arbeit", "Buy bread"});
    syncEverything();
    const Value after = account();
    EXPECT_EQ(atService(after, "Report").count, 0);
    EXPECT_EQ(atService(after, "Buy bread").count, 1);
    EXPECT_EQ(titled("Buy bread").size(), 1u);
    EXPECT_TRUE(titled("Report").empty()) << "the deletion is not undone";

    // The calendar renamed on the other device, and so on the server and
    // in the agent's store: the list stays linked, nothing is made twice.
    const Value root = harness.databaseRoot();
    const std::string inbox(root.at({"lists", "100", "list_uid"})->stringOr(""));
    ASSERT_TRUE(fs::exists(device2 + "/" + inbox + "/displayname"));
    testing::writeText(device2 + "/" + inbox + "/displayname", "Eingang");
    syncEverything();
    EXPECT_EQ(testing::readText(harness.calendarsRoot() + "/" + inbox + "/displayname"), "Eingang");
    EXPECT_EQ(harness.databaseRoot().at({"lists", "100", "list_uid"})->stringOr(""), inbox);
    EXPECT_EQ(titled("Call Robert @home").at(0).list, "Eingang");
    // Renamed at the service: the calendar follows, on both devices.
    ASSERT_TRUE(harness.admin().post("lists/rename", Dict{{"list_id", "100"}, {"name", "Post"}}));
    syncEverything();
    EXPECT_EQ(testing::readText(device2 + "/" + inbox + "/displayname"), "Post");
    const std::size_t tasks = other.list().size();
    EXPECT_EQ(tasks, 3u);

    // Idle rounds.
    const testing::FileSnapshot mine = snapshotOf(harness.calendarsRoot());
    const testing::FileSnapshot theirs = snapshotOf(device2);
    const Value before = account();
    for (int round = 0; round < 3; ++round) {
        syncAgent();
        syncDevices();
    }
    EXPECT_EQ(snapshotOf(harness.calendarsRoot()), mine);
    EXPECT_EQ(snapshotOf(device2), theirs);
    EXPECT_EQ(account(), before);
    EXPECT_EQ(other.list().size(), tasks);
}

TEST_F(TwoDevices, EditsMadeThereRightAfterChangesAtTheServiceGoUpOnceInPlace) {
    syncEverything();
    ASSERT_TRUE(harness.admin().changeTask("rename", "200", Dict{{"name", "Call Robert"}}));
    ASSERT_TRUE(harness.admin().changeTask("due", "202", Dict{{"due", "2024-11-01T23:00:00Z"}}));
    syncEverything();
    const auto call = titled("Call Robert @home");
    const auto report = titled("Report");
    ASSERT_EQ(call.size(), 1u);
    ASSERT_EQ(report.size(), 1u);
    const std::string callUid =
        property(testing::readText(fileWithSummary(device2, "Call Robert @home")), "UID");
    const std::string reportUid =
        property(testing::readText(fileWithSummary(device2, "Report")), "UID");

    // Inside the interval, the other device retitles one task and moves the
    // other's due.
    std::map<std::string, Series> expected = seriesOf(account());
    ASSERT_TRUE(harness.admin().clearLog());
    other.run({"edit", "--raw", std::to_string(call[0].id)},
              {{"EDITOR", "sed -i -e 's/^SUMMARY:Call Robert /SUMMARY:Call Robert tonight /'"}});
    other.run({"edit", "--due", "2024-11-05 09:30", std::to_string(report[0].id)});
    syncEverything();

    // Each reaches the service once, as a change of the same series.
    const std::vector<std::string> methods = harness.admin().methodsCalled();
    const auto sent = [&](const char* method) {
        return std::count(methods.begin(), methods.end(), method);
    };
    EXPECT_EQ(sent("rtm.tasks.setName"), 1);
    EXPECT_EQ(sent("rtm.tasks.setDueDate"), 1);
    for (const char* never :
         {"rtm.tasks.add", "rtm.tasks.delete", "rtm.tasks.complete", "rtm.tasks.setTags"})
        EXPECT_EQ(sent(never), 0) << never;
    expected["200"].name = "Call Robert tonight";
    expected["202"].due = "2024-11-05T09:30:00Z";
    EXPECT_EQ(seriesOf(account()), expected);

    // And stays as the other device made it, on both devices.
    const std::string file = fileWithSummary(device2, "Call Robert tonight @home");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(property(testing::readText(file), "UID"), callUid);
    EXPECT_FALSE(fileWithSummary(harness.calendarsRoot(), "Call Robert tonight @home").empty());
    EXPECT_EQ(property(testing::readText(fileWithSummary(device2, "Report")), "UID"), reportUid);
    EXPECT_EQ(other.list().size(), 3u);

    // Settled: the next round sends nothing back and forth.
    ASSERT_TRUE(harness.admin().clearLog());
    syncEverything();
    EXPECT_EQ(harness.admin().methodsCalled(),
              (std::vector<std::string>{"rtm.lists.getList", "rtm.settings.getList",
                                        "rtm.tasks.getList", "rtm.lists.getList",
                                        "rtm.settings.getList", "rtm.tasks.getList"}));
}

TEST_F(TwoDevices, UsersOwnCalendarOfAListsTitleKeepsItsTasksEverywhere) {
    // The other device had a calendar of its own titled as a list before
    // corvane's first sync, and it is on the server.
    fs::create_directories(device2 + "/my-inbox");
    testing::writeText(device2 + "/my-inbox/displayname", "Inbox");
    other.run({"new", "--list", "Inbox", "Honey"});
    syncDevices(); // up to the server
    syncDevices(); // and down into corvane's store
    ASSERT_FALSE(fileWithSummary(harness.calendarsRoot(), "Honey").empty());
    syncEverything();

    // A change at the service, and a task added to the user's calendar.
    ASSERT_TRUE(harness.admin().changeTask("rename", "201", Dict{{"name", "Oat milk"}}));
    syncEverything();
    other.run({"new", "--list", "Inbox", "Jam"});
    syncEverything();

    const Value root = harness.databaseRoot();
    const std::string inbox(root.at({"lists", "100", "list_uid"})->stringOr(""));
    EXPECT_NE(inbox, "my-inbox") << "the user's calendar is not taken for the list";
    for (const char* mine : {"Honey", "Jam"}) {
        SCOPED_TRACE(mine);
        const auto shown = titled(mine);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].list, "Inbox");
        EXPECT_EQ(fileWithSummary(device2, mine).rfind(device2 + "/my-inbox/", 0), 0u);
        EXPECT_EQ(fileWithSummary(harness.calendarsRoot(), mine)
                      .rfind(harness.calendarsRoot() + "/my-inbox/", 0),
                  0u);
        EXPECT_EQ(serverItems(mine), 1);
        EXPECT_EQ(atService(account(), mine).count, 0)
            << "a calendar of the user's is none of the service's business";
    }
    // The list's calendar, under a title of its own, on both devices.
    EXPECT_EQ(testing::readText(device2 + "/" + inbox + "/displayname"), "Inbox (2)");
    EXPECT_EQ(titled("Oat milk").at(0).list, "Inbox (2)");
    EXPECT_EQ(serverItems("Oat milk"), 1);
    EXPECT_EQ(other.list().size(), 5u);
}

} // namespace
} // namespace corvane
