/*
 * Tests the delegate that runs sync cycles on timers and notifications, with an in-process
 * notification center, a manual scheduler and stub seams in place of real processes and clocks.
 * Each test builds the delegate through makeDelegate, whose seams record every opened path and
 * termination request, answer the stop query from a flag and hand over queued calendar changes.
 * The real sync steps are replaced by stubs that only record their names, so tests check order and
 * timing without a service. A cycle is counted by its SyncStarted post, and time passes only
 * through scheduler_.advance. Log lines are captured per test so messages can be checked.
 */
#include "ManualScheduler.h"
#include "corvaneHelper/corvaneHelperAppDelegate.h"
#include "database/ProgramDatabase.h"
#include "platform/InProcessNotificationCenter.h"
#include "platform/Log.h"
#include "tests/support/AgentFixture.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualScheduler;

class DelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown must put the previous sink back; otherwise
        // later logging would write into a destroyed vector.
        previousSink_ = Log::setSink([this](std::string_view line) { logged_.emplace_back(line); });
    }
    void TearDown() override { Log::setSink(previousSink_); }

    // An empty optional removes sync_interval, to test the delegate's fallback;
    // WhenMissing::Create makes the database if it does not exist yet.
    void writeInterval(std::optional<Value> minutes) {
        fixture_.database().update(
            [&](Value& root) {
                if (minutes)
                    root.dict()->set("sync_interval", *minutes);
                else
                    root.dict()->erase("sync_interval");
                return true;
            },
            WhenMissing::Create);
    }

    std::unique_ptr<corvaneHelperAppDelegate> makeDelegate() {
        // Seams in order: notification center, scheduler, the system and user installation roots
        // under folder_, an opener that records the path and reports success, a termination
        // counter, the stop query and the calendar feed. std::exchange empties dueChanges_, so
        // each queued change set is handed over only once.
        corvaneHelperAppDelegate::Seams seams{
            notifications_,
            scheduler_,
            {folder_.path() + "/system", folder_.path() + "/user"},
            [this](const std::string& path) {
                opened_.push_back(path);
                return true;
            },
            [this] { ++terminated_; },
            [this] { return stopRequested_; },
            [this] { return std::exchange(dueChanges_, TaskChanges{}); }};
        auto delegate = std::make_unique<corvaneHelperAppDelegate>(fixture_.context(), seams);
        // The ListsReceived step posts the notification itself, so the posts keep their real order
        // while the other stubs only log their names.
        delegate->setStepsForTesting({
            {"upload", [this] { steps_.push_back("upload"); }},
            {"lists", [this] { steps_.push_back("lists"); }},
            {"tasks", [this] { steps_.push_back("tasks"); }},
            {"ListsReceived", [this] { notifications_.post(notification::ListsReceived); }},
            {"calendars", [this] { steps_.push_back("calendars"); }},
            {"export", [this] { steps_.push_back("export"); }},
        });
        return delegate;
    }

    int cycles() const {
        // Each cycle begins with one SyncStarted post, so counting those counts cycles begun.
        return static_cast<int>(std::count(notifications_.posted().begin(),
                                           notifications_.posted().end(), "SyncStarted"));
    }

    testing::TemporaryFolder folder_;
    // Declared after folder_ because it is built from folder_.path(), and members are initialized
    // in declaration order.
    testing::AgentFixture fixture_{folder_.path()};
    InProcessNotificationCenter notifications_;
    ManualScheduler scheduler_;
    std::vector<std::string> opened_;
    std::vector<std::string> steps_;
    std::vector<std::string> logged_;
    int terminated_ = 0;
    // Read through the stop seam; a stub step sets it to end a cycle early.
    bool stopRequested_ = false;
    TaskChanges dueChanges_; // what the calendar feed hands over next
    Log::Sink previousSink_;
};

TEST_F(DelegateTest, PeriodComesFromTheStoredIntervalInMinutes) {
    struct Case {
        std::optional<Value> stored;
        int seconds;
    };
    // Minutes times 60: 5 gives 300 and 1440 gives 86400, and the numeric text "10" gives 600; a
    // missing value, non-numeric text, zero or a negative all fall back to 1800.
    const Case cases[] = {
        {Value(5), 300},       {Value(1440), 86400}, {std::nullopt, 1800}, {Value("10"), 600},
        {Value("soon"), 1800}, {Value(0), 1800},     {Value(-5), 1800},
    };
    for (const Case& c : cases) {
        writeInterval(c.stored);
        auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(delegate->syncTime(), c.seconds);
    }
}

TEST_F(DelegateTest, MissingDatabaseMeansTheDefaultPeriod) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(delegate->syncTime(), 1800);
    // Reading the interval must never create the database file.
    EXPECT_FALSE(std::filesystem::exists(fixture_.database().path()));
}

TEST_F(DelegateTest, NothingRunsAtLaunchAndTheFirstCycleComesOnePeriodLater) {
    writeInterval(Value(5));
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // With 5 minutes, nothing runs at launch and none by 299 s; the first cycle comes at 300 s and
    // the next at 600 s.
    scheduler_.advance(299s);
    EXPECT_EQ(cycles(), 0);
    scheduler_.advance(1s);
    EXPECT_EQ(cycles(), 1);
    scheduler_.advance(300s);
    EXPECT_EQ(cycles(), 2);
}

TEST_F(DelegateTest, UpdateTimerFirstFiresOneDayAfterLaunch) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    bool daily = false;
    // armed() yields each timer's first due time and period; the one with a one-day period must
    // first be due one day after launch, not at launch.
    for (const auto& [due, period] : scheduler_.armed())
        if (period == 86400s) {
            daily = true;
            EXPECT_EQ(due, 86400s);
        }
    EXPECT_TRUE(daily);
}

TEST_F(DelegateTest, ProgramDataHasUpdatedRearmsAFullNewPeriod) {
    writeInterval(Value(5));
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    scheduler_.advance(200s);
    // Changed at 200 s to 1 minute, so the new period runs from the change: due at 260 s.
    writeInterval(Value(1));
    notifications_.post(notification::ProgramDataHasUpdated);
    EXPECT_EQ(delegate->syncTime(), 60);
    EXPECT_NE(std::find(logged_.begin(), logged_.end(), "resetting timer interval"), logged_.end());
    scheduler_.advance(59s);
    EXPECT_EQ(cycles(), 0);
    scheduler_.advance(1s); // 260 s: one new period after the change, not the old 300 s
    EXPECT_EQ(cycles(), 1);
    scheduler_.advance(40s); // the old schedule at 300 s no longer fires
    EXPECT_EQ(cycles(), 1);

    // The same interval again still restarts the period.
    notifications_.post(notification::ProgramDataHasUpdated);
    // Posted again at 300 s, so the next cycle is due at 360 s and none comes by 359 s.
    scheduler_.advance(59s);
    EXPECT_EQ(cycles(), 1);
    scheduler_.advance(1s);
    EXPECT_EQ(cycles(), 2);
}

TEST_F(DelegateTest, SyncNowRunsOneCycleAndLeavesTheTimerAlone) {
    writeInterval(Value(5));
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    scheduler_.advance(100s);
    // The cycle runs within post itself, so it is counted at once at 100 s, and the timer still
    // fires at 300 s.
    notifications_.post(notification::SyncNow);
    EXPECT_EQ(cycles(), 1);
    scheduler_.advance(200s); // 300 s: the timer keeps its schedule
    EXPECT_EQ(cycles(), 2);
}

// A deletion made in the calendar moments before the cycle goes up in that
// cycle; and the feed is asked only by a cycle, which only a wholly set-up
// delegate runs.
TEST_F(DelegateTest, CalendarChangesDueAtTheCycleAreRecordedBeforeTheUpload) {
    fixture_.database().update(
        [](Value& root) {
            // One task with uid u1 and status OK; the feed reports u1 deleted, and the upload stub
            // reads the stored status to see whether the deletion was written first.
            root.dict()->set(
                "lists", Dict{{"100", Dict{{"list_name", "Inbox"},
                                           {"tasks", Dict{{"300", Dict{{"task_name", "Call"},
                                                                       {"task_status", "OK"},
                                                                       {"task_uid", "u1"}}}}}}}});
            return true;
        },
        WhenMissing::Create);
    auto delegate = makeDelegate();
    std::string statusAtUpload;
    auto steps = std::vector<corvaneHelperAppDelegate::Step>{
        {"upload", [&] {
             statusAtUpload = std::string(fixture_.database()
                                              .read()
                                              ->at({"lists", "100", "tasks", "300", "task_status"})
                                              ->stringOr(""));
         }}};
    // Only the upload step is replaced here, so the expected DELETE proves the feed is applied
    // before any upload.
    delegate->setStepsForTesting(steps);
    dueChanges_.deleted = {"u1"};
    notifications_.post(notification::SyncNow); // before launch: nobody listens yet
    EXPECT_EQ(cycles(), 0);
    delegate->applicationDidFinishLaunching();
    notifications_.post(notification::SyncNow);
    EXPECT_EQ(cycles(), 1);
    EXPECT_EQ(statusAtUpload, "DELETE");
}

TEST_F(DelegateTest, EveryCyclePostsItsThreeNotificationsAroundTheStepsInOrder) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    notifications_.post(notification::SyncNow);
    const std::vector<std::string> expectedPosts = {"SyncNow", "SyncStarted", "ListsReceived",
                                                    "SyncEnded"};
    // The list starts with SyncNow because the test posted it through the same center.
    EXPECT_EQ(notifications_.posted(), expectedPosts);
    const std::vector<std::string> expectedSteps = {"upload", "lists", "tasks", "calendars",
                                                    "export"};
    EXPECT_EQ(steps_, expectedSteps);
}

TEST_F(DelegateTest, TerminationEndsTheCycleAfterTheCurrentStepAndStillEndsIt) {
    auto delegate = makeDelegate();
    // The lists stub asks to stop, so tasks and the ListsReceived step are never reached; the
    // expected posts still hold ListsReceived and SyncEnded, so a cut-short cycle still posts all
    // three. startSync runs without a launch.
    delegate->setStepsForTesting({
        {"upload", [this] { steps_.push_back("upload"); }},
        {"lists",
         [this] {
             steps_.push_back("lists");
             stopRequested_ = true;
         }},
        {"tasks", [this] { steps_.push_back("tasks"); }},
        {"ListsReceived", [this] { notifications_.post(notification::ListsReceived); }},
    });
    delegate->startSync();
    EXPECT_EQ(steps_, (std::vector<std::string>{"upload", "lists"}));
    EXPECT_EQ(notifications_.posted(),
              (std::vector<std::string>{"SyncStarted", "ListsReceived", "SyncEnded"}));
}

TEST_F(DelegateTest, RealStepsWithAnUnreachableServiceStillPostTheThreeNotifications) {
    // No steps are replaced, the roots are empty and the opener and terminator are null, so the
    // delegate's own steps run.
    corvaneHelperAppDelegate::Seams seams{notifications_, scheduler_, {}, nullptr, nullptr};
    corvaneHelperAppDelegate delegate(fixture_.context(), seams);
    delegate.startSync();
    EXPECT_EQ(notifications_.posted(),
              (std::vector<std::string>{"SyncStarted", "ListsReceived", "SyncEnded"}));
}

TEST_F(DelegateTest, RestartOpensTheRestarterOfTheWinningInstallationAndQuits) {
    struct Case {
        bool system;
        bool user;
        const char* expectedPrefix;
    };
    // The system installation wins when present; with only the user one, or neither, the user
    // restarter is opened.
    const Case cases[] = {{false, true, "/user"},
                          {true, true, "/system"},
                          {true, false, "/system"},
                          {false, false, "/user"}};
    for (const Case& c : cases) {
        // Clears the previous case's installations so each case sees only its own.
        for (const char* prefix : {"/system", "/user"})
            std::filesystem::remove_all(folder_.path() + prefix);
        for (auto [present, prefix] : {std::pair{c.system, "/system"}, {c.user, "/user"}}) {
            if (!present)
                continue;
            // An installation counts as present when prefix/share/corvane/Info.plist exists; its
            // restarter is prefix/libexec/corvane/CorvaneRestarter.
            std::filesystem::create_directories(folder_.path() + prefix + "/share/corvane");
            std::ofstream(folder_.path() + prefix + "/share/corvane/Info.plist") << "x";
        }
        opened_.clear();
        terminated_ = 0;
        auto delegate = makeDelegate();
        delegate->restart();
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0],
                  folder_.path() + c.expectedPrefix + "/libexec/corvane/CorvaneRestarter");
        EXPECT_EQ(terminated_, 1);
    }
}

} // namespace
} // namespace corvane
