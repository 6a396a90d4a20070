// The agent against a hostile world: a service that stalls, a calendar store
// that is emptied, renamed or unreadable, a user who quits in the middle.
// Whatever happens, nothing is lost at the service or in the calendar.

#include "SyncHarness.h"
#include "tests/support/Todoman.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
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

} // namespace
} // namespace corvane
