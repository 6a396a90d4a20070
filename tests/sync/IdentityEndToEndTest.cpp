// Living beside other calendar clients: the agent against rtm-sim, its store
// read and written as todoman or another device would.

#include "CalendarFiles.h"
#include "SyncHarness.h"
#include "tests/support/Todoman.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::SyncHarness;
using testing::TodoEntry;
using testing::utcTime;

using testing::fileWithSummary;
using testing::property;
using testing::snapshotOf;

// Whether any string in v is text.
bool holdsText(const Value& v, std::string_view text) {
    if (v.isString())
        return *v.string() == text;
    if (v.isArray())
        for (const Value& e : *v.array())
            if (holdsText(e, text))
                return true;
    if (v.isDict())
        for (const Member& m : *v.dict())
            if (holdsText(m.value, text))
                return true;
    return false;
}

// The agent is not started in SetUp, so a test can lay out calendar files before the agent first
// sees the store; each test calls start() itself and then sync().
class IdentityEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::access(testing::Todoman::program, X_OK), 0)
            << "scripts/install-deps.sh installs todoman";
    }
    void start() { ASSERT_TRUE(harness.startAgent()) << harness.agentLog(); }
    void sync() { ASSERT_TRUE(harness.sync()) << harness.agentLog(); }
    // Reads the agent's database for the list with this service id and returns its "list_uid", the
    // name of the list's calendar folder under calendarsRoot(); it returns an empty string when
    // the list or the key is absent.
    std::string listUid(const char* list) {
        const Value root = harness.databaseRoot();
        const Value* uid = root.at({"lists", list, "list_uid"});
        return uid != nullptr ? std::string(uid->stringOr("")) : "";
    }
    std::string titleOf(const std::string& calendarUid) {
        return testing::readText(harness.calendarsRoot() + "/" + calendarUid + "/displayname");
    }
    // Matches the whole summary, tags as "@tag" included, so the size of the result tells whether
    // a task is shown once, twice or not at all.
    std::vector<TodoEntry> titled(const std::string& summary) {
        std::vector<TodoEntry> found;
        for (const TodoEntry& e : todoman.list())
            if (e.summary == summary)
                found.push_back(e);
        return found;
    }
    // Writes as another program would, and gives the agent's watcher time
    // to see it.
    void writeAsOtherClient(const std::string& path, const std::string& text) {
        testing::writeText(path, text);
        // Fails the test unless the agent logs this line within five seconds of the write.
        ASSERT_TRUE(harness.waitForLog("a task has changed", std::chrono::seconds(5)))
            << harness.agentLog();
    }

    SyncHarness harness{{testing::twoListsFixture}};
    testing::Todoman todoman{harness.calendarsRoot(), harness.home() + "/todoman"};
};

// The other client adds properties the service has no field for; each change made at the service
// must then rewrite the same file under the same UID and leave those properties in it.
TEST_F(IdentityEndToEnd, ServiceChangesUpdateTheSameItemAndKeepOtherClientsProperties) {
    start();
    sync();
    const std::string file = fileWithSummary(harness.calendarsRoot(), "Call Bob @home");
    ASSERT_FALSE(file.empty());
    std::string text = testing::readText(file);
    const std::string uid = property(text, "UID");
    // The inserted lines use CRLF endings like the rest of the file, and they go before END:VTODO
    // so they belong to the task itself.
    text.insert(text.find("END:VTODO"),
                "PRIORITY:1\r\nDESCRIPTION:Ask about the garden\r\nLOCATION:Office\r\n");
    writeAsOtherClient(file, text);
    sync();

    struct Step {
        const char* operation;
        Dict fields;
        const char* summary;
        bool completed;
    };
    // The steps build on each other: after the rename, every later summary still reads "Call
    // Robert", and after the retag it carries "@phone".
    const Step steps[] = {
        {"rename", Dict{{"name", "Call Robert"}}, "Call Robert @home", false},
        {"retag", Dict{{"tags", Array{Value("phone")}}}, "Call Robert @phone", false},
        {"due", Dict{{"due", "2024-03-30T23:00:00Z"}}, "Call Robert @phone", false},
        {"complete", Dict{}, "Call Robert @phone", true},
        {"uncomplete", Dict{}, "Call Robert @phone", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        ASSERT_TRUE(harness.admin().changeTask(step.operation, "200", step.fields));
        sync();
        ASSERT_TRUE(fs::exists(file)) << "the same file";
        const std::string now = testing::readText(file);
        EXPECT_EQ(property(now, "UID"), uid);
        // The CRLF on both sides makes this a whole-line match, so a summary that only begins with
        // the expected text does not pass.
        EXPECT_NE(now.find("\r\nSUMMARY:" + std::string(step.summary) + "\r\n"), std::string::npos)
            << now;
        for (const char* kept :
             {"PRIORITY:1", "DESCRIPTION:Ask about the garden", "LOCATION:Office"})
            EXPECT_NE(now.find(kept), std::string::npos) << kept;
        const auto shown = titled(step.summary);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].completed, step.completed);
    }
    // A due without a time is the day the account's zone (UTC here) gives it.
    EXPECT_EQ(titled("Call Robert @phone")[0].due, utcTime(2024, 3, 30, 0, 0));
    EXPECT_EQ(todoman.list().size(), 3u) << "nothing made twice";
}

TEST_F(IdentityEndToEnd, UsersCalendarOfAListsTitleKeepsItsTasks) {
    // The user's own calendar, titled as a list, made before the first sync.
    const std::string mine = harness.calendarsRoot() + "/my-inbox";
    // The folder is made before start(), so the agent meets a calendar titled "Inbox" on its first
    // round.
    fs::create_directories(mine);
    testing::writeText(mine + "/displayname", "Inbox");
    const std::string honey = testing::taskText("honey-1", "Honey");
    testing::writeText(mine + "/honey-1.ics", honey);
    start();
    sync();
    sync();
    // After two rounds the user's task file is byte for byte as written, and so is the calendar's
    // title.
    EXPECT_EQ(testing::readText(mine + "/honey-1.ics"), honey);
    EXPECT_EQ(testing::readText(mine + "/displayname"), "Inbox");
    // The agent keeps the service's Inbox in a folder of its own, and gives it the title "Inbox
    // (2)" so that it differs from the user's.
    EXPECT_NE(listUid("100"), "my-inbox");
    EXPECT_EQ(titleOf(listUid("100")), "Inbox (2)");
    // todoman refuses two calendars of one title: that it lists them all
    // shows the titles are distinct.
    const auto honeys = titled("Honey");
    ASSERT_EQ(honeys.size(), 1u);
    EXPECT_EQ(honeys[0].list, "Inbox");
    // Milk is a task of the service, and it appears in the agent's calendar, not the user's.
    EXPECT_EQ(titled("Milk").at(0).list, "Inbox (2)");
    const std::optional<Value> account = harness.admin().account();
    ASSERT_TRUE(account);
    // holdsText searches every string in the account, at any depth, so a hit anywhere would mean
    // the user's task was uploaded.
    EXPECT_FALSE(holdsText(*account, "Honey"))
        << "a calendar of the user's is none of the service's business";
}

TEST_F(IdentityEndToEnd, CalendarRenamedElsewhereStaysLinkedAndFollowsRenamesAtTheService) {
    start();
    sync();
    const std::string inbox = listUid("100");
    ASSERT_FALSE(inbox.empty());
    const std::size_t tasks = todoman.list().size();
    // Counts every entry directly under calendarsRoot, files included, not folders alone.
    const auto calendars = [&] {
        return std::distance(fs::directory_iterator(harness.calendarsRoot()), {});
    };
    const auto folders = calendars();
    // Renames the calendar the way another client would, by writing its displayname file directly.
    testing::writeText(harness.calendarsRoot() + "/" + inbox + "/displayname", "Eingang");
    sync();
    EXPECT_EQ(listUid("100"), inbox);
    EXPECT_EQ(titleOf(inbox), "Eingang");
    EXPECT_EQ(calendars(), folders) << "no new calendar";
    EXPECT_EQ(todoman.list().size(), tasks) << "no task made twice";

    // A rename at the service wins over the local title "Eingang", yet the list keeps the same
    // folder.
    ASSERT_TRUE(harness.admin().post("lists/rename", Dict{{"list_id", "100"}, {"name", "Post"}}));
    sync();
    EXPECT_EQ(listUid("100"), inbox);
    EXPECT_EQ(titleOf(inbox), "Post");
    EXPECT_EQ(titled("Milk").at(0).list, "Post");
    EXPECT_EQ(todoman.list().size(), tasks);
}

TEST_F(IdentityEndToEnd, IdleRoundsChangeNoFileAndNothingAtTheService) {
    start();
    sync();
    // A change at the service within the interval: the download sees the
    // series as recently modified every round.
    ASSERT_TRUE(harness.admin().changeTask("rename", "201", Dict{{"name", "Oat milk"}}));
    // Three more rounds follow, each still within the interval of this rename, so the download
    // reports series 201 as modified every time.
    sync();
    const testing::FileSnapshot before = snapshotOf(harness.calendarsRoot());
    const std::optional<Value> account = harness.admin().account();
    ASSERT_TRUE(account);
    for (int round = 0; round < 3; ++round)
        sync();
    EXPECT_EQ(snapshotOf(harness.calendarsRoot()), before);
    EXPECT_EQ(harness.admin().account(), account);
}

} // namespace
} // namespace corvane
