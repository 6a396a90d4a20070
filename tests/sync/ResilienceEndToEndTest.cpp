// The agent against a hostile world: a service that stalls, a calendar store
// that is emptied, renamed or unreadable, a user who quits in the middle.
// Whatever happens, nothing is lost at the service or in the calendar.

#include "SyncHarness.h"
#include "database/SyncState.h"
#include "tests/service/LocalHttpServer.h"
#include "tests/support/Todoman.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::SyncHarness;
namespace fs = std::filesystem;

const char* const kFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Call Bob", "tags": ["home"],
       "tasks": [{"id": "300", "due": "", "completed": ""}]}]}
  ]})";

// The live tasks of that name at the service.
int liveAtService(const SyncHarness& h, const std::string& name) {
    int n = 0;
    const auto account = h.admin().account();
    if (!account) {
        ADD_FAILURE() << "no account from rtm-sim";
        return -1;
    }
    for (const Value& list : *account->get("lists")->array())
        for (const Value& s : *list.get("taskseries")->array())
            for (const Value& t : *s.get("tasks")->array()) {
                const Value* deleted = t.get("deleted");
                if (s.get("name")->stringOr("") == name &&
                    (deleted == nullptr || deleted->stringOr("").empty()))
                    ++n;
            }
    return n;
}

class ResilienceEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        sync();
        ASSERT_EQ(countInCalendar("Call Bob @home"), 1) << harness.agentLog();
    }
    void sync() { ASSERT_TRUE(harness.sync()) << harness.agentLog(); }
    int countInCalendar(const std::string& summary) {
        int n = 0;
        for (const testing::TodoEntry& e : todo.list())
            n += e.summary == summary;
        return n;
    }

    SyncHarness harness{{kFixture}};
    testing::Todoman todo{harness.calendarsRoot(), harness.home() + "/todoman"};
};

// A stalled transfer, in the upload and in the task download: SIGTERM ends
// it, the agent is gone within two seconds, and what was pending goes up
// once after the restart.
TEST_F(ResilienceEndToEnd, SigtermDuringAStalledTransferQuitsAtOnceLosingNothing) {
    for (const std::string method : {"rtm.tasks.add", "rtm.tasks.getList"}) {
        SCOPED_TRACE(method);
        std::vector<std::string> names;
        for (int i = 1; i <= 5; ++i) {
            names.push_back("Errand " + std::to_string(i) + " of " + method);
            todo.run({"new", "--list", "Inbox", names.back()});
        }
        // Carried out but never answered: the service has the first add.
        ASSERT_TRUE(harness.admin().setFault("hang", 0, method, true));
        harness.post("SyncNow");
        ASSERT_TRUE(harness.admin().waitUntilHeld(1, 30s)) << harness.agentLog();
        const auto start = std::chrono::steady_clock::now();
        const int status = harness.stopAgent(SIGTERM);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_LT(elapsed, 2s);
        ASSERT_TRUE(harness.admin().clearFault());

        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        sync();
        sync();
        for (const std::string& name : names) {
            EXPECT_EQ(liveAtService(harness, name), 1) << name << "\n" << harness.agentLog();
            EXPECT_EQ(countInCalendar(name), 1) << name;
        }
        EXPECT_EQ(liveAtService(harness, "Call Bob"), 1);
        EXPECT_EQ(countInCalendar("Call Bob @home"), 1);
    }
}

int count(const std::vector<std::string>& methods, const std::string& method) {
    return static_cast<int>(std::count(methods.begin(), methods.end(), method));
}

// The cycle blocks the agent's loop; the requests that pile up meanwhile
// make one more cycle, not one each.
TEST_F(ResilienceEndToEnd, ManySyncNowDuringACycleMakeOneMoreCycle) {
    ASSERT_TRUE(harness.admin().setFault("hang", 1, "rtm.tasks.getList"));
    ASSERT_TRUE(harness.admin().clearLog());
    harness.post("SyncNow");
    ASSERT_TRUE(harness.admin().waitUntilHeld(1, 30s)) << harness.agentLog();
    for (int i = 0; i < 50; ++i)
        harness.post("SyncNow");
    ASSERT_TRUE(harness.admin().releaseHeld());
    ASSERT_TRUE(harness.admin().clearFault());
    // The held cycle, then one more; give further ones time to show.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (count(harness.admin().methodsCalled(), "rtm.tasks.getList") < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count(harness.admin().methodsCalled(), "rtm.lists.getList"), 2) << harness.agentLog();
    // Still answering: a later request is a cycle of its own.
    sync();
    EXPECT_EQ(count(harness.admin().methodsCalled(), "rtm.lists.getList"), 3);
}

// A name too long to send is refused once, with one log line, and not sent
// again at every sync; the other changes go up as usual.
TEST_F(ResilienceEndToEnd, ANameTooLongToSendIsRefusedOnce) {
    const std::string huge(3000, 'x');
    todo.run({"new", "--list", "Inbox", huge});
    todo.run({"new", "--list", "Inbox", "Short one"});
    ASSERT_TRUE(harness.admin().clearLog());
    for (int i = 0; i < 3; ++i)
        sync();
    const std::string log = harness.agentLog();
    std::size_t refusals = 0;
    for (std::size_t at = log.find("its name is"); at != std::string::npos;
         at = log.find("its name is", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << log;
    EXPECT_EQ(count(harness.admin().methodsCalled(), "rtm.tasks.add"), 1);
    EXPECT_EQ(liveAtService(harness, "Short one"), 1);
    EXPECT_EQ(countInCalendar(huge), 1) << "the task stays in the calendar";
}

// The list's calendar folder name, from the database.
std::string listCalendar(SyncHarness& h) {
    const Value root = h.databaseRoot();
    const Value* uid = root.get("lists")->get("100")->get("list_uid");
    return uid != nullptr ? std::string(uid->stringOr("")) : std::string();
}

// Whatever happens to the calendar folders, no task is deleted at the
// service, and the calendar shows each task once again.
TEST_F(ResilienceEndToEnd, ACalendarThatGoesAwayDeletesNothingAtTheService) {
    struct Case {
        const char* what;
        std::function<void(const std::string& root, const std::string& folder)> act;
    };
    const Case cases[] = {
        {"rm -rf of the calendar folder",
         [](const std::string& root, const std::string& f) { fs::remove_all(root + "/" + f); }},
        {"rm -rf of the whole store",
         [](const std::string& root, const std::string&) { fs::remove_all(root); }},
        {"the calendar folder moved out",
         [](const std::string& root, const std::string& f) {
             fs::rename(root + "/" + f, root + "-moved-" + f);
         }},
        {"the calendar folder renamed in the store",
         [](const std::string& root, const std::string& f) {
             fs::rename(root + "/" + f, root + "/renamed-" + f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = listCalendar(harness);
        ASSERT_FALSE(folder.empty());
        c.act(harness.calendarsRoot(), folder);
        std::this_thread::sleep_for(500ms); // the agent notices on its own, too
        sync();
        sync();
        EXPECT_EQ(liveAtService(harness, "Call Bob"), 1) << harness.agentLog();
        EXPECT_EQ(countInCalendar("Call Bob @home"), 1) << harness.agentLog();
    }
    for (const std::string& method : harness.admin().methodsCalled())
        EXPECT_TRUE(method != "rtm.tasks.delete" && method != "rtm.tasks.add") << method;
}

// Stands between the agent and rtm-sim: passes every request on, but answers
// the task list itself while a bad reply is set.
class TaskListRelay {
  public:
    TaskListRelay() {
        http_.server().Get("/services/rest/",
                           [this](const httplib::Request& request, httplib::Response& response) {
                               std::optional<std::pair<int, std::string>> bad;
                               {
                                   std::lock_guard lock(mutex_);
                                   if (request.get_param_value("method") == "rtm.tasks.getList")
                                       bad = bad_;
                               }
                               if (bad) {
                                   response.status = bad->first;
                                   response.set_content(bad->second, "application/json");
                                   return;
                               }
                               httplib::Client sim("127.0.0.1", simPort_.load());
                               std::string query;
                               for (const auto& [name, value] : request.params)
                                   query += (query.empty() ? "?" : "&") + name + "=" +
                                            httplib::detail::encode_query_param(value);
                               if (auto answer = sim.Get(request.path + query)) {
                                   response.status = answer->status;
                                   response.set_content(answer->body, "application/json");
                               } else {
                                   response.status = 502;
                               }
                           });
        http_.start();
    }
    void setSimPort(int port) { simPort_ = port; }
    void setBadReply(std::optional<std::pair<int, std::string>> bad) {
        std::lock_guard lock(mutex_);
        bad_ = std::move(bad);
    }
    std::string url() const { return http_.url("/services/rest/"); }

  private:
    std::mutex mutex_;
    std::optional<std::pair<int, std::string>> bad_;
    std::atomic<int> simPort_{0};
    testing::LocalHttpServer http_;
};

// A task list that is not a valid answer is refused whole: nothing in the
// database or the calendar changes, and a completion still waiting to go up
// is not lost.
TEST(ResilienceBadReplies, ATaskListThatIsNotAValidAnswerChangesNothing) {
    setenv("TZ", "UTC", 1);
    tzset();
    TaskListRelay relay;
    SyncHarness harness{{kFixture, "test-token", 30, {{"CORVANE_RTM_REST_URL", relay.url()}}}};
    relay.setSimPort(harness.sim().port());
    testing::Todoman todo{harness.calendarsRoot(), harness.home() + "/todoman"};
    ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    ASSERT_EQ(todo.list().size(), 1u) << harness.agentLog();

    // A completion the service does not take for now: it stays pending.
    ASSERT_TRUE(harness.admin().setFault("503", 0, "rtm.tasks.complete"));
    todo.run({"done", std::to_string(todo.list()[0].id)});
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    const Value pending = harness.databaseRoot();
    const Value* bob = pending.get("lists")->get("100")->get("tasks")->get("300");
    ASSERT_NE(bob, nullptr) << harness.agentLog();
    // A completion made in the calendar waits as an edit of the same record.
    ASSERT_EQ(bob->get("task_status")->stringOr(""), "EDIT");
    const auto calendar = todo.list();

    const std::string series =
        R"({"id":"200","name":"Call Bob","modified":"2026-01-01T00:00:00Z","tags":[],)";
    const std::pair<int, std::string> badReplies[] = {
        {200, R"({"rsp":{"stat":"ok","tasks":{"list":null}}})"},
        {200, R"({"rsp":{"stat":"ok","tasks":{"list":""}}})"},
        {200,
         R"({"rsp":{"stat":"fail","err":{"code":"105","msg":"Service currently unavailable"}}})"},
        {500, R"({"rsp":{"stat":"ok","tasks":{"list":[]}}})"},
        {200, R"({"rsp":{"stat":"ok","tasks":{"list":{"id":100,"taskseries":{"id":200,)"
              R"("name":"Call Bob","task":{"id":300}}}}}})"},
        {200, R"({"rsp":{"stat":"ok","tasks":{"list":{"id":"100","taskseries":)" + series +
                  R"("task":[]}}}}})"},
    };
    for (const auto& bad : badReplies) {
        SCOPED_TRACE(bad.second);
        relay.setBadReply(bad);
        ASSERT_TRUE(harness.sync()) << harness.agentLog();
        EXPECT_EQ(harness.databaseRoot(), pending) << harness.agentLog();
        const auto now = todo.list();
        ASSERT_EQ(now.size(), calendar.size());
        EXPECT_EQ(now[0].summary, calendar[0].summary);
        EXPECT_TRUE(now[0].completed);
    }
    EXPECT_TRUE(harness.waitForLog("refused", 1s));

    relay.setBadReply(std::nullopt);
    ASSERT_TRUE(harness.admin().clearFault());
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    const auto account = harness.admin().account();
    ASSERT_TRUE(account);
    const Value& task = (*account->get("lists")->array())[0]
                            .get("taskseries")
                            ->array()
                            ->at(0)
                            .get("tasks")
                            ->array()
                            ->at(0);
    EXPECT_FALSE(task.get("completed")->stringOr("").empty())
        << "the completion reached the service";
    ASSERT_EQ(todo.list().size(), 1u);
    EXPECT_TRUE(todo.list()[0].completed);
}

// Polls until done() or the time is up; returns done().
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

const char* const kThreeTasks = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Alpha", "tags": [], "tasks": [{"id": "300", "due": "", "completed": ""}]},
      {"id": "201", "name": "Beta", "tags": [], "tasks": [{"id": "301", "due": "", "completed": ""}]},
      {"id": "202", "name": "Gamma", "tags": [], "tasks": [{"id": "302", "due": "", "completed": ""}]}]},
    {"id": "101", "name": "Work", "taskseries": [
      {"id": "210", "name": "Report", "tags": [], "tasks": [{"id": "310", "due": "", "completed": ""}]}]}
  ]})";

class GuardEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        sync();
        inbox = harness.calendarsRoot() + "/" + calendarOf("100");
        ASSERT_EQ(filesIn(inbox).size(), 3u) << harness.agentLog();
    }
    void sync() { ASSERT_TRUE(harness.sync()) << harness.agentLog(); }
    std::string calendarOf(const std::string& listId) {
        const Value root = harness.databaseRoot();
        return std::string(root.get("lists")->get(listId)->get("list_uid")->stringOr(""));
    }
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".ics")
                out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    int live(const std::string& name) { return liveAtService(harness, name); }
    // The held deletions the agent's state file shows.
    std::vector<SyncOutcome::HeldDeletions> heldInStateFile() {
        const auto outcome = SyncState::read(harness.syncStatePath());
        EXPECT_TRUE(outcome) << harness.agentLog();
        return outcome ? outcome->heldDeletions : std::vector<SyncOutcome::HeldDeletions>{};
    }
    const std::vector<SyncOutcome::HeldDeletions> inboxHeld{{"100", "Inbox", 3}};

    SyncHarness harness{{kThreeTasks}};
    std::string inbox;
};

// A list emptied in the calendar: held, and sent once confirmed.
TEST_F(GuardEndToEnd, DeletionsOfAWholeListAreHeldUntilConfirmed) {
    for (const std::string& file : filesIn(inbox))
        fs::remove(file);
    sync();
    sync();
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        EXPECT_EQ(live(name), 1) << name << "\n" << harness.agentLog();
    EXPECT_TRUE(harness.waitForLog("holding the deletion of many tasks", 1s));
    EXPECT_TRUE(filesIn(inbox).empty()) << "the held tasks are not shown again";
    EXPECT_EQ(heldInStateFile(), inboxHeld);

    testing::ChildProcess confirm({testing::binDir() + "/corvaneHelper", "--confirm-deletions"},
                                  harness.environment(), testing::ChildProcess::Stderr::Merge);
    EXPECT_TRUE(confirm.waitForLine("3 held deletions confirmed", 10s)) << confirm.output();
    EXPECT_EQ(confirm.wait(10s), std::optional<int>(0));
    EXPECT_TRUE(heldInStateFile().empty()) << "confirmed: shown no more, before any sync";
    sync();
    EXPECT_TRUE(heldInStateFile().empty());
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        EXPECT_EQ(live(name), 0) << name << "\n" << harness.agentLog();
    EXPECT_EQ(live("Report"), 1);
}

// A list emptied and filled again (a backup restored): nothing is deleted,
// nothing doubled.
TEST_F(GuardEndToEnd, HeldDeletionsAreDroppedWhenTheTasksComeBack) {
    const std::string aside = harness.home() + "/aside";
    fs::create_directories(aside);
    for (const std::string& file : filesIn(inbox))
        fs::rename(file, aside + "/" + fs::path(file).filename().string());
    sync();
    EXPECT_EQ(heldInStateFile(), inboxHeld);
    for (const auto& entry : fs::directory_iterator(aside))
        fs::copy_file(entry.path(), inbox + "/" + entry.path().filename().string());
    // Between cycles too, the state file follows.
    EXPECT_TRUE(eventually([&] { return heldInStateFile().empty(); }, 10s)) << harness.agentLog();
    sync();
    EXPECT_TRUE(heldInStateFile().empty());
    sync();
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        EXPECT_EQ(live(name), 1) << name << "\n" << harness.agentLog();
    EXPECT_EQ(filesIn(inbox).size(), 3u) << harness.agentLog();
    for (const std::string& method : harness.admin().methodsCalled())
        EXPECT_TRUE(method != "rtm.tasks.delete" && method != "rtm.tasks.add") << method;
    const Value root = harness.databaseRoot();
    for (const Member& task : *root.get("lists")->get("100")->get("tasks")->dict())
        EXPECT_EQ(task.value.get("task_status")->stringOr(""), "OK") << task.key;
}

// The store's index lost while the agent was off, and a task made meanwhile:
// the task is uploaded, once, and its file kept.
TEST_F(GuardEndToEnd, ATaskMadeWhileTheIndexWasLostIsUploadedOnce) {
    for (const char* damage : {"missing", "corrupt"}) {
        SCOPED_TRACE(damage);
        const std::string name = std::string("Made while off, index ") + damage;
        ASSERT_TRUE(WIFEXITED(harness.stopAgent()));
        testing::Todoman todo{harness.calendarsRoot(), harness.home() + "/todoman"};
        todo.run({"new", "--list", "Inbox", name});
        const std::string index = harness.calendarsRoot() + "/.corvane-index";
        if (std::string(damage) == "missing")
            fs::remove(index);
        else
            std::ofstream(index, std::ios::trunc) << "not an index\n";
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        sync();
        sync();
        EXPECT_EQ(live(name), 1) << harness.agentLog();
        int shown = 0;
        for (const testing::TodoEntry& e : todo.list())
            shown += e.summary == name;
        EXPECT_EQ(shown, 1);
        for (const char* other : {"Alpha", "Beta", "Gamma", "Report"})
            EXPECT_EQ(live(other), 1) << other;
    }
}

// A second folder that bears a list's title (vdirsyncer pulled one in): its
// tasks are left alone, and the list keeps its calendar.
TEST_F(GuardEndToEnd, ASecondFolderWithAListsTitleIsLeftAlone) {
    const std::string pulled = harness.calendarsRoot() + "/pulled-in";
    fs::create_directories(pulled);
    std::ofstream(pulled + "/displayname") << "Inbox";
    std::ofstream(pulled + "/foreign.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VTODO\r\n"
           "UID:foreign-1\r\nSUMMARY:Foreign\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    const std::string before = calendarOf("100");
    sync();
    sync();
    EXPECT_TRUE(fs::exists(pulled + "/foreign.ics")) << harness.agentLog();
    EXPECT_EQ(calendarOf("100"), before);
    EXPECT_EQ(filesIn(inbox).size(), 3u);
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        EXPECT_EQ(live(name), 1) << name;
    for (const std::string& method : harness.admin().methodsCalled())
        EXPECT_TRUE(method != "rtm.tasks.delete") << method;
}

// The SUMMARY lines of the task files of a folder.
std::multiset<std::string> summariesIn(const std::vector<std::string>& files) {
    std::multiset<std::string> out;
    for (const std::string& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SUMMARY:", 0) == 0)
                out.insert(line.substr(8, line.find_last_not_of('\r') - 7));
    }
    return out;
}

// One UID in two calendars: one file is the task, the other is logged and
// kept. The fixture's series count as modified within the interval, so every
// sync writes the Inbox's calendar tasks anew and removes the old ones; the
// copy in the other calendar then comes up as a task of that list.
TEST_F(GuardEndToEnd, OneUidInTwoCalendarsKeepsBoth) {
    const std::string work = harness.calendarsRoot() + "/" + calendarOf("101");
    const std::string original = filesIn(inbox).front();
    const std::string title = *summariesIn({original}).begin();
    fs::copy_file(original, work + "/copy.ics");
    sync();
    sync();
    sync();
    EXPECT_TRUE(harness.waitForLog("more than one file holds the task UID", 1s));
    EXPECT_EQ(summariesIn(filesIn(inbox)).count(title), 1u) << harness.agentLog();
    EXPECT_EQ(summariesIn(filesIn(work)).count(title), 1u) << harness.agentLog();
    // A UID that a record already holds is never added again: the copy stays
    // in its folder, but the service keeps one task.
    EXPECT_EQ(live(title), 1) << "the copy was uploaded as a second task";
    for (const std::string& method : harness.admin().methodsCalled())
        EXPECT_TRUE(method != "rtm.tasks.delete") << method;
}

} // namespace
} // namespace corvane
