/*
 * Tests the panel controller without the service: a fixture gives it canned token answers, its own
 * data and install folders, a fake /proc and an autostart folder. The start-up cases check what
 * the database and shown state become after the token check. The install-location cases check
 * which installation supplies the version, the agent path and the login item. The remaining tests
 * change login items and settings through the controller's callbacks, then read the database file,
 * the autostart entries and the bus to see the effect.
 */
#include "PanelFixture.h"
#include "platform/LoginItems.h"
#include "tests/support/BusMonitor.h"

#include <QSignalSpy>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Authorization = corvaneFrontEndPref::Authorization;
using testing::PanelFixture;
using testing::waitUntil;

// A database list entry as the agent stores it. The calendar uid is there so tests can see that
// untouched keys survive a change.
Value list(const std::string& name, const std::string& sync) {
    return Dict{{"list_name", name}, {"sync_list", sync}, {"list_calendar_uid", "cal-" + name}};
}

// Two of these lists are ticked and one is not, with ids as string keys.
Value threeLists() {
    return Dict{{"100", list("Inbox", "YES")},
                {"200", list("Work", "NO")},
                {"300", list("Shopping", "YES")}};
}

// --- Start-up -------------------------------------------------------------

struct StartCase {
    const char* name;
    // A nullopt database means nothing is written, so the panel must create the folder itself.
    // Only then is the folder mode checked.
    std::optional<Value> database; // nullopt: not even its folder exists
    TokenCheck answer;
    // The whole stored database after start-up, compared by value.
    Value expected; // the database afterwards
    // The interval title shown. An empty string means no table entry matches, or nothing was
    // decided.
    const char* syncValue;
    bool updateAutomatically;
    Authorization authorization;
};

std::vector<StartCase> startCases() {
    // These cases show what start-up does with the database. A rejected token drops the lists,
    // adds update_automatically "NO" and fills a missing interval with 30. With no answer the
    // database is left untouched. A valid token keeps an interval of 15, which is not in the
    // table, and shows "" for it, while a missing interval becomes 30.
    return {
        {"FirstStartServiceReachable", std::nullopt, TokenCheck::Rejected,
         Dict{{"sync_interval", 30}, {"update_automatically", "NO"}}, "30 minutes", false,
         Authorization::Needed},
        {"FirstStartNoService", std::nullopt, TokenCheck::NoAnswer, Dict{}, "", false,
         Authorization::NoConnection},
        {"ValidTokenIntervalOutsideTheTable", Dict{{"auth_token", "t"}, {"sync_interval", 15}},
         TokenCheck::Valid, Dict{{"auth_token", "t"}, {"sync_interval", 15}}, "", false,
         Authorization::Valid},
        {"ValidTokenWithoutInterval", Dict{{"auth_token", "t"}}, TokenCheck::Valid,
         Dict{{"auth_token", "t"}, {"sync_interval", 30}}, "30 minutes", false,
         Authorization::Valid},
        {"ValidTokenDayAndUpdates",
         Dict{{"auth_token", "t"}, {"sync_interval", 1440}, {"update_automatically", "YES"}},
         TokenCheck::Valid,
         Dict{{"auth_token", "t"}, {"sync_interval", 1440}, {"update_automatically", "YES"}},
         "24 hours", true, Authorization::Valid},
        {"RejectedTokenWithThreeLists",
         Dict{{"auth_token", "old"}, {"sync_interval", 5}, {"lists", threeLists()}},
         TokenCheck::Rejected,
         Dict{{"auth_token", "old"}, {"sync_interval", 5}, {"update_automatically", "NO"}},
         "5 minutes", false, Authorization::Needed},
        {"NoAnswerKeepsTheLists", Dict{{"auth_token", "t"}, {"lists", threeLists()}},
         TokenCheck::NoAnswer, Dict{{"auth_token", "t"}, {"lists", threeLists()}}, "", false,
         Authorization::NoConnection},
    };
}

// Lets gtest print the case by its name, not as raw bytes.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class StartUpTest : public ::testing::TestWithParam<StartCase> {};

// The fixture's canned answer stands for the token check, so each case only varies the database
// and that answer.
TEST_P(StartUpTest, DatabaseAndShownStateAfterTheTokenCheck) {
    const StartCase& c = GetParam();
    PanelFixture panel;
    if (c.database)
        panel.writeDatabase(*c.database);
    panel.tokenAnswer = c.answer;
    auto controller = std::make_unique<corvaneFrontEndPref>(panel.environment());
    QSignalSpy authorize(controller.get(), &corvaneFrontEndPref::authorizationNeeded);
    QSignalSpy noConnection(controller.get(), &corvaneFrontEndPref::connectionNeeded);
    controller->mainViewDidLoad();
    ASSERT_TRUE(waitUntil([&] { return controller->authorization() == c.authorization; }));

    EXPECT_EQ(panel.storedDatabase(), c.expected);
    EXPECT_EQ(controller->syncValue().toStdString(), c.syncValue);
    EXPECT_EQ(controller->updateAutomatically(), c.updateAutomatically);
    // Exactly one prompt, of the kind that matches the end state, and none of the other kind.
    EXPECT_EQ(authorize.count(), c.authorization == Authorization::Needed ? 1 : 0);
    EXPECT_EQ(noConnection.count(), c.authorization == Authorization::NoConnection ? 1 : 0);
    EXPECT_EQ(controller->syncIntervalList(),
              (QStringList{"1 minute", "5 minutes", "10 minutes", "30 minutes", "24 hours"}));
    // The lists are gone from the table before the authorization is asked for.
    const Value* lists = c.expected.get("lists");
    // The table shows one row per list left in the expected database, and none when the lists were
    // dropped.
    EXPECT_EQ(controller->listArray().size(),
              lists != nullptr ? static_cast<qsizetype>(lists->dict()->size()) : 0);
    // The database folder holds the token: only its owner may enter.
    struct stat folder {};
    // Start-up creates the corvane data folder in every case, even when there is no answer.
    ASSERT_EQ(::stat((panel.dataHome() + "/corvane").c_str(), &folder), 0);
    if (!c.database) {
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpTest, ::testing::ValuesIn(startCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// The token check blocks until released. mainViewDidLoad returning in Checking therefore proves
// the check runs on another thread, which is why `release` is atomic.
TEST(StartUp, TheWindowIsUpBeforeTheServiceAnswers) {
    PanelFixture panel;
    std::atomic<bool> release = false;
    auto environment = panel.environment();
    environment.checkToken = [&](const std::string&) {
        while (!release)
            std::this_thread::sleep_for(5ms);
        return TokenCheck::Valid;
    };
    corvaneFrontEndPref controller(environment);
    controller.mainViewDidLoad();
    // Start-up has returned with the table and the choices in place.
    EXPECT_EQ(controller.authorization(), Authorization::Checking);
    EXPECT_EQ(controller.syncIntervalList().size(), 5);
    release = true;
    EXPECT_TRUE(waitUntil([&] { return controller.authorization() == Authorization::Valid; }));
}

// --- Install locations ------------------------------------------------------

struct LocationCase {
    const char* name;
    bool system;
    bool user;
    // "system" and "user" pick that prefix. An empty value means the agent beside the panel in the
    // build folder.
    const char* prefix; // "system", "user" or "" (the agent beside the panel)
    const char* version;
};

void PrintTo(const LocationCase& c, std::ostream* out) {
    *out << c.name;
}

class LocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationTest, VersionAgentAndLoginItemComeFromTheChosenInstallation) {
    const LocationCase& c = GetParam();
    PanelFixture panel;
    // The system copy's version file reads "v2.0.1" and the version shown is "2.0.1", so the
    // leading "v" is dropped.
    if (c.system)
        PanelFixture::install(panel.systemPrefix(), "v2.0.1");
    if (c.user)
        PanelFixture::install(panel.userPrefix(), "1.5");
    // The expected prefix: the system installation wins over the user one when both are installed.
    const std::string prefix = std::string(c.prefix) == "system" ? panel.systemPrefix()
                               : std::string(c.prefix) == "user" ? panel.userPrefix()
                                                                 : "";
    const std::string agent = prefix.empty() ? panel.home() + "/build/bin/" + panel.agentName
                                             : prefix + "/libexec/corvane/" + panel.agentName;
    // Empty /proc: the agent does not run, so the button starts it.
    panel.procRoot = panel.home() + "/proc";
    std::filesystem::create_directories(panel.procRoot);
    auto controller = panel.start();
    EXPECT_EQ(controller->prefPath(), prefix);
    EXPECT_EQ(controller->versionNumber().toStdString(), c.version);
    EXPECT_EQ(controller->agentPath(), agent);
    controller->startButtonClicked();
    EXPECT_EQ(panel.opened, std::vector<std::string>{agent});
    controller->setStartAtLogin(true);
    controller->startAtLoginCheckboxClicked();
    // Ticking start-at-login writes an autostart item whose program is the chosen installation's
    // agent.
    EXPECT_EQ(LoginItems(panel.autostartFolder()).items().at(0).program, agent);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, LocationTest,
                         ::testing::Values(LocationCase{"Both", true, true, "system", "2.0.1"},
                                           LocationCase{"UserOnly", false, true, "user", "1.5"},
                                           LocationCase{"Neither", false, false, "", "9.9.9"}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Login items ---------------------------------------------------------------

class LoginItemTest : public ::testing::Test {
  protected:
    // The system installation is the panel's own, so agent_ is the program it treats as its login
    // item.
    void SetUp() override {
        PanelFixture::install(panel_.systemPrefix(), "1.0");
        agent_ = panel_.systemPrefix() + "/libexec/corvane/" + panel_.agentName;
        std::filesystem::create_directories(panel_.autostartFolder());
    }
    // Writes a minimal desktop entry. LoginItems reads the Exec line back as the item's program.
    void item(const std::string& file, const std::string& program) {
        std::ofstream(panel_.autostartFolder() + "/" + file)
            << "[Desktop Entry]\nType=Application\nName=" << file << "\nExec=" << program << "\n";
    }
    std::vector<std::string> programs() {
        std::vector<std::string> out;
        for (const auto& i : LoginItems(panel_.autostartFolder()).items())
            out.push_back(i.program);
        return out;
    }
    PanelFixture panel_;
    std::string agent_;
};

TEST_F(LoginItemTest, TheAgentAmongOtherItemsIsStartedAtLogin) {
    // The agent's item is found among unrelated ones, regardless of its file name or its position.
    item("a-agent.desktop", agent_);
    item("b-editor.desktop", "/usr/bin/editor");
    item("c-mail.desktop", "/usr/bin/mail");
    EXPECT_TRUE(panel_.start()->startAtLogin());
}

TEST_F(LoginItemTest, AnotherCopyOfTheAgentIsNotOurs) {
    // The same agent name under the user prefix is a different program, so it does not count as
    // the panel's item.
    const std::string copy = panel_.userPrefix() + "/libexec/corvane/" + panel_.agentName;
    item(panel_.agentName + ".desktop", copy);
    auto controller = panel_.start();
    EXPECT_FALSE(controller->startAtLogin());
    // Ticking adds ours beside it; unticking removes ours and leaves the copy.
    controller->setStartAtLogin(true);
    controller->startAtLoginCheckboxClicked();
    EXPECT_EQ(programs().size(), 2u);
    controller->setStartAtLogin(false);
    controller->startAtLoginCheckboxClicked();
    EXPECT_EQ(programs(), std::vector<std::string>{copy});
}

// The second entry is added behind the controller's back, and unticking still removes both
// entries.
TEST_F(LoginItemTest, TickingWhenTheAgentIsThereAddsNothingAndUntickingRemovesEveryCopy) {
    item("one.desktop", agent_);
    auto controller = panel_.start();
    controller->setStartAtLogin(true);
    controller->startAtLoginCheckboxClicked();
    EXPECT_EQ(programs(), std::vector<std::string>{agent_});
    item("two.desktop", agent_);
    controller->setStartAtLogin(false);
    controller->startAtLoginCheckboxClicked();
    EXPECT_TRUE(programs().empty());
}

// --- Settings -----------------------------------------------------------------

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two lists share a name so that ticking must go by id, and one has a sync value that is
        // neither "YES" nor "NO".
        panel_.writeDatabase(
            Dict{{"auth_token", "t"}, {"sync_interval", 30}, {"lists", twoOfOneName()}});
    }
    static Value twoOfOneName() {
        return Dict{{"1", list("Errands", "YES")},
                    {"2", list("Errands", "YES")},
                    {"3", list("Odd", "MAYBE")}};
    }
    // Maps a list id to its row in the table, because the order of rows is the controller's.
    // Returns -1 if the id is absent.
    int row(const corvaneFrontEndPref& controller, const std::string& id) {
        const QVariantList& rows = controller.listArray();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toMap().value("list_id").toString().toStdString() == id)
                return i;
        return -1;
    }
    std::string stored(const std::string& id) {
        const Value root = panel_.storedDatabase();
        // Reads the sync value of one list straight from the file, or "" when it is missing.
        const Value* v = root.at({"lists", id, "sync_list"});
        return v != nullptr ? std::string(v->stringOr("")) : "";
    }
    PanelFixture panel_;
};

TEST_F(SettingsTest, IntervalChoicesAreStoredAndAnnounced) {
    auto controller = panel_.start();
    testing::BusMonitor bus(panel_.busAddress());
    struct Case {
        const char* title;
        std::int64_t stored;
    } cases[] = {{"24 hours", 1440}, {"1 minute", 1}, {"a week", 1}, {"", 1}, {"5 minutes", 5}};
    for (const Case& c : cases) {
        controller->syncIntervalValueChanged(c.title);
        EXPECT_EQ(bus.next(1, 5s), std::vector<std::string>{"ProgramDataHasUpdated"}) << c.title;
        std::int64_t minutes = 0;
        ASSERT_TRUE(panel_.storedDatabase().get("sync_interval")->toInteger(minutes));
        EXPECT_EQ(minutes, c.stored) << c.title;
        EXPECT_TRUE(panel_.storedDatabase().get("sync_interval")->isInteger());
    }
    // The shown title follows the last choice.
    EXPECT_EQ(controller->syncValue(), "5 minutes");
}

TEST_F(SettingsTest, ListsOfOneNameAreTickedApartAndOthersStayAsTheyAre) {
    auto controller = panel_.start();
    ASSERT_EQ(controller->listArray().size(), 3);
    // Unticking row "2" changes only list 2. List 1 has the same name but keeps "YES", and "MAYBE"
    // is not normalised.
    controller->setListSynchronised(row(*controller, "2"), false);
    EXPECT_EQ(stored("1"), "YES");
    EXPECT_EQ(stored("2"), "NO");
    EXPECT_EQ(stored("3"), "MAYBE");
    // The other keys of the entry ride along untouched.
    EXPECT_EQ(panel_.storedDatabase().at({"lists", "2", "list_calendar_uid"})->stringOr(""),
              "cal-Errands");
    controller->setListSynchronised(row(*controller, "1"), false);
    controller->setListSynchronised(row(*controller, "2"), true);
    EXPECT_EQ(stored("1"), "NO");
    EXPECT_EQ(stored("2"), "YES");
}

TEST_F(SettingsTest, AChoiceThatChangesNothingDoesNotRewriteTheDatabase) {
    auto controller = panel_.start();
    struct stat before {};
    // The inode is recorded before the choices that change nothing: opening the table, ticking a
    // list that is already ticked, and picking the interval that is already stored.
    ASSERT_EQ(::stat(panel_.databasePath().c_str(), &before), 0);
    controller->tableViewSelected();
    controller->setListSynchronised(row(*controller, "1"), true);
    controller->syncIntervalValueChanged("30 minutes");
    struct stat after {};
    ASSERT_EQ(::stat(panel_.databasePath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SettingsTest, AListTheAgentRemovedMeanwhileIsNotWrittenBack) {
    auto controller = panel_.start();
    // The row index is taken before the list is removed from the file, as when the agent changes
    // the lists while the table is shown.
    const int gone = row(*controller, "1");
    panel_.database().update([](Value& root) { return removeValueAtPath(root, {"lists", "1"}); });
    // The write goes by path into the current file and does not recreate list 1. The other lists
    // are kept.
    controller->setListSynchronised(gone, false);
    EXPECT_EQ(panel_.storedDatabase().at({"lists", "1"}), nullptr);
    EXPECT_EQ(stored("2"), "YES");
}

TEST_F(SettingsTest, UpdateAutomaticallyIsStoredAsAString) {
    auto controller = panel_.start();
    // The sequence true, false, true checks both directions and a repeat after a change.
    for (const bool automatic : {true, false, true}) {
        controller->setUpdateAutomatically(automatic);
        controller->updateAutomaticallyCheckboxClicked();
        EXPECT_EQ(*panel_.storedDatabase().get("update_automatically"),
                  Value(automatic ? "YES" : "NO"));
    }
}

TEST_F(SettingsTest, SyncNowIsPostedWhetherOrNotTheAgentRuns) {
    auto controller = panel_.start();
    testing::BusMonitor bus(panel_.busAddress());
    controller->syncNowButtonClicked();
    EXPECT_EQ(bus.next(1, 5s), std::vector<std::string>{"SyncNow"});
}

TEST_F(SettingsTest, TheAgentsNotificationsMoveTheSpinnerAndReloadTheTable) {
    auto controller = panel_.start();
    panel_.post("SyncStarted");
    EXPECT_TRUE(waitUntil([&] { return controller->syncing(); }));
    // A list added to the file is not shown until ListsReceived reloads the table.
    panel_.database().update([](Value& root) {
        return setValueAtPath(root, {"lists", "4"}, list("New", "YES"));
    });
    EXPECT_EQ(controller->listArray().size(), 3);
    panel_.post("ListsReceived");
    EXPECT_TRUE(waitUntil([&] { return controller->listArray().size() == 4; }));
    panel_.post("SyncEnded");
    EXPECT_TRUE(waitUntil([&] { return !controller->syncing(); }));
}

} // namespace
} // namespace corvane
