/*
 * Drives the panel controller's authorization flow against a running rtm-sim, with the token check
 * going through the real PanelServices over HTTP. The fixture points this process at the sim
 * through its environment, records the pages the panel asks to open, and plays the browser by
 * fetching a page and posting its form back. Tests move the flow through the alert callbacks and
 * then check three things: the Authorization state, the signals counted by the spies, the token in
 * the panel's database, and the calls logged by the sim. Some tests also watch what is posted on
 * the bus or start the real agent and command-line tool as child processes.
 */
#include "PanelFixture.h"
#include "corvaneFrontEnd/PanelServices.h"
#include "platform/Log.h"
#include "tests/support/BusMonitor.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

#include <QSignalSpy>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Authorization = corvaneFrontEndPref::Authorization;
using testing::ChildProcess;
using testing::PanelFixture;
using testing::waitUntil;

// The sim's account: one token with delete permission and two lists.
// AValidTokenNeedsNoAuthorization relies on "old-token", and the full flow expects exactly these
// two lists.
constexpr const char* account = R"({
  "tokens": [{"token": "old-token", "perms": "delete"}],
  "lists": [{"id": "1", "name": "Inbox", "taskseries": [{"name": "Call Bob"}]},
            {"id": "2", "name": "Work", "taskseries": []}]
})";

// Every test starts the sim with this account as its fixture.
testing::RtmSimOptions simOptions() {
    testing::RtmSimOptions options;
    options.fixture = account;
    return options;
}

// Returns the text after the first `before` up to the next `end`, or an empty string when `before`
// is absent.
std::string between(const std::string& text, const std::string& before, char end) {
    const auto at = text.find(before);
    if (at == std::string::npos)
        return {};
    const auto start = at + before.size();
    // If `end` never follows, find gives npos and substr takes the rest of the text.
    return text.substr(start, text.find(end, start) - start);
}

// The log lines of this test, from any thread.
class LogLines {
  public:
    // Captures every log line into this object until it is destroyed, keeping the sink that was
    // installed before.
    LogLines() {
        previous_ = Log::setSink([this](std::string_view line) {
            // The sink may be called from the panel's worker threads as well as the test thread,
            // hence the lock around the vector.
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Puts the earlier sink back, so later tests do not write into a destroyed object.
    ~LogLines() { Log::setSink(previous_); }
    // Needs an exact match on a whole line, not a substring.
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }

  private:
    Log::Sink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The panel's authorization against rtm-sim; the "browser" records the page
// it is asked to open, and the test approves it the way a browser would:
// it loads the page and submits its form.
class AuthorizationTest : public ::testing::Test {
  protected:
    // Exports the sim's variables into this process, so PanelServices calls made here reach the
    // sim. The 200 ms poll lets approval tests finish within a few seconds.
    AuthorizationTest() {
        for (const auto& [name, value] : sim_.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        panel_.approvalPollPeriod = 200ms;
        panel_.service = {sim_.restUrl(), sim_.authUrl()};
    }
    // Builds the controller with the real token check instead of the fixture's canned answer.
    std::unique_ptr<corvaneFrontEndPref> start() {
        auto environment = panel_.environment();
        environment.checkToken = [](const std::string& token) {
            return PanelServices::checkToken(token);
        };
        auto controller = std::make_unique<corvaneFrontEndPref>(environment);
        // The spies are attached before mainViewDidLoad so they count signals emitted during
        // start-up.
        needed_ = std::make_unique<QSignalSpy>(controller.get(),
                                               &corvaneFrontEndPref::authorizationNeeded);
        failed_ = std::make_unique<QSignalSpy>(controller.get(),
                                               &corvaneFrontEndPref::authorizationFailed);
        finished_ = std::make_unique<QSignalSpy>(controller.get(),
                                                 &corvaneFrontEndPref::authorizationFinished);
        controller->mainViewDidLoad();
        // The wait's result is not asserted. A test that needs a particular state checks it on the
        // returned controller.
        waitUntil([&] { return controller->authorization() != Authorization::Checking; });
        return controller;
    }
    // Loads the page as a browser would and presses its button.
    bool approve(const std::string& url) {
        // Talks to the sim's port directly. Only the path from "/services/auth/" on is kept, so
        // the page's host is ignored.
        httplib::Client browser("127.0.0.1", sim_.port());
        const std::string path = url.substr(url.find("/services/auth/"));
        const auto page = browser.Get(path);
        // No page or a non-200 answer counts as "not approved", and nothing is posted.
        if (!page || page->status != 200)
            return false;
        // The form's action and its hidden frob field are scraped from the HTML, then posted back
        // as the browser's submit would.
        const std::string action = between(page->body, "<form method=\"post\" action=\"", '"');
        const std::string frob = between(page->body, "name=\"frob\" value=\"", '"');
        const auto approved = browser.Post(action, httplib::Params{{"frob", frob}});
        return approved && approved->status == 200;
    }
    std::string storedToken() {
        const Value root = panel_.storedDatabase();
        const Value* token = root.get("auth_token");
        // An empty string means there is no auth_token key or it is not a string.
        return token != nullptr ? std::string(token->stringOr("")) : "";
    }
    long calls(const std::string& method) {
        // Counts how many times the sim logged `method`. Tests that need a fresh count clear the
        // log first.
        const auto all = sim_.admin().methodsCalled();
        return std::count(all.begin(), all.end(), method);
    }

    // Declared first, so the sim is up before the panel fixture and the log capture are built, and
    // is torn down after them.
    testing::RtmSimProcess sim_{simOptions()};
    PanelFixture panel_;
    LogLines log_;
    std::unique_ptr<QSignalSpy> needed_, failed_, finished_;
};

TEST_F(AuthorizationTest, AuthorizeApproveAndFinishStoresTheTokenAndTheAgentSyncs) {
    testing::BusMonitor bus(panel_.busAddress());
    // With an hour between polls, the only getToken call can come from Finish. That is why no
    // getToken call is expected after approval until alertDidEnd1.
    panel_.approvalPollPeriod = 1h; // "Finish Authorization", not the poll, fetches it here
    auto panel = start();
    ASSERT_EQ(panel->authorization(), Authorization::Needed);
    EXPECT_EQ(needed_->count(), 1);
    // The agent runs meanwhile; without a token its cycles fail.
    auto environment = sim_.environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = panel_.busAddress();
    environment["HOME"] = panel_.home();
    environment["XDG_DATA_HOME"] = panel_.dataHome();
    environment["XDG_STATE_HOME"] = panel_.home() + "/state";
    environment["CORVANE_LOG_STDERR"] = "1";
    // The real agent, sharing the panel's bus and data folders so that it reads the same database
    // and hears the same posts.
    ChildProcess agent({testing::binDir() + "/corvaneHelper"}, environment,
                       ChildProcess::Stderr::Merge);
    ASSERT_TRUE(agent.waitForLine("started", 20s)) << agent.output();

    // 1000 on the first alert starts the request. The panel fetches a frob and opens the sign-in
    // page.
    panel->alertDidEnd(1000);
    ASSERT_TRUE(
        waitUntil([&] { return panel->authorization() == Authorization::AwaitingApproval; }));
    ASSERT_EQ(panel_.openedUrls.size(), 1u);
    const std::string& page = panel_.openedUrls[0];
    // rfind with position 0 is a prefix test: the page must begin with the auth URL and its
    // api_key.
    EXPECT_EQ(page.rfind(sim_.authUrl() + "?api_key=", 0), 0u) << page;
    EXPECT_NE(page.find("&perms=delete&api_sig="), std::string::npos) << page;
    EXPECT_EQ(calls("rtm.auth.getFrob"), 1);
    EXPECT_TRUE(storedToken().empty());
    // The agent was asked for a sync when the page opened: it has no token yet.
    EXPECT_EQ(bus.next(1, 5s), std::vector<std::string>{"SyncNow"});

    ASSERT_TRUE(approve(page));
    EXPECT_EQ(calls("rtm.auth.getToken"), 0);
    // Finish with 1000 makes the panel ask for the token now that the frob is approved.
    panel->alertDidEnd1(1000);
    ASSERT_TRUE(waitUntil([&] { return panel->authorization() == Authorization::Valid; }, 10s));
    const std::string token = storedToken();
    // A token of 40 characters is what the sim issues, and the test then has it checked as valid
    // against the sim.
    EXPECT_EQ(token.size(), 40u);
    EXPECT_EQ(PanelServices::checkToken(token), TokenCheck::Valid);
    EXPECT_TRUE(log_.contains("user was authenticated"));
    EXPECT_EQ(finished_->count(), 1);
    // Posted again once the token is stored, so the agent's next cycle fills
    // the lists at once.
    EXPECT_TRUE(waitUntil([&] { return panel->listArray().size() == 2; }, 20s));
    // The failed cycle of the first "SyncNow", then the one after the token.
    EXPECT_EQ(bus.next(7, 5s),
              (std::vector<std::string>{"SyncStarted", "ListsReceived", "SyncEnded", "SyncNow",
                                        "SyncStarted", "ListsReceived", "SyncEnded"}));
}

// The slow frob must not block the caller. alertDidEnd returns at once in Requesting with a
// message to show.
TEST_F(AuthorizationTest, TheWindowKeepsWorkingWhileTheServiceIsSlow) {
    auto panel = start();
    // The service takes three seconds over the frob.
    ASSERT_TRUE(sim_.admin().setFault(
        Dict{{"kind", "slow"}, {"count", 1}, {"method", "rtm.auth.getFrob"}, {"delay_ms", 3000}}));
    panel->alertDidEnd(1000);
    EXPECT_EQ(panel->authorization(), Authorization::Requesting);
    EXPECT_FALSE(panel->authorizationMessage().isEmpty());
    // Meanwhile the panel still answers the agent.
    panel_.post("SyncStarted");
    EXPECT_TRUE(waitUntil([&] { return panel->syncing(); }));
    EXPECT_EQ(panel->authorization(), Authorization::Requesting);
    EXPECT_TRUE(
        waitUntil([&] { return panel->authorization() == Authorization::AwaitingApproval; }, 10s));
}

// With the 200 ms poll, the panel keeps calling getToken until the page is approved, with no
// Finish from the user.
TEST_F(AuthorizationTest, AnApprovalIsNoticedWithoutFinish) {
    auto panel = start();
    panel->alertDidEnd(1000);
    ASSERT_TRUE(
        waitUntil([&] { return panel->authorization() == Authorization::AwaitingApproval; }));
    // Asked and not yet approved: still waiting, nothing stored.
    ASSERT_TRUE(waitUntil([&] { return calls("rtm.auth.getToken") >= 2; }, 5s));
    EXPECT_EQ(panel->authorization(), Authorization::AwaitingApproval);
    ASSERT_TRUE(approve(panel_.openedUrls.at(0)));
    EXPECT_TRUE(waitUntil([&] { return panel->authorization() == Authorization::Valid; }, 5s));
    EXPECT_EQ(finished_->count(), 1);
    EXPECT_EQ(storedToken().size(), 40u);
    // Finished: no more asking.
    const long asked = calls("rtm.auth.getToken");
    // Three poll periods with no new getToken call show that polling stopped once the token was
    // stored.
    testing::spin(600ms);
    EXPECT_EQ(calls("rtm.auth.getToken"), asked);
}

TEST_F(AuthorizationTest, RetryStartsOverWithASecondFrob) {
    testing::BusMonitor bus(panel_.busAddress());
    auto panel = start();
    panel->alertDidEnd(1000);
    ASSERT_TRUE(
        waitUntil([&] { return panel->authorization() == Authorization::AwaitingApproval; }));
    // 1001 on the second alert abandons the waiting page and asks for authorization again, so
    // authorizationNeeded fires a second time.
    panel->alertDidEnd1(1001);
    EXPECT_EQ(needed_->count(), 2);
    panel->alertDidEnd(1000);
    ASSERT_TRUE(waitUntil([&] { return panel_.openedUrls.size() == 2; }));
    EXPECT_EQ(calls("rtm.auth.getFrob"), 2);
    // Each attempt fetches its own frob, so the two opened pages must carry different frob
    // parameters.
    EXPECT_NE(between(panel_.openedUrls[0], "frob=", '&'),
              between(panel_.openedUrls[1], "frob=", '&'));
    testing::spin(200ms);
    // One SyncNow is posted for each opened page.
    EXPECT_EQ(bus.next(2, 5s), (std::vector<std::string>{"SyncNow", "SyncNow"}));
    // The first page is abandoned; the second one completes.
    ASSERT_TRUE(approve(panel_.openedUrls[1]));
    EXPECT_TRUE(waitUntil([&] { return panel->authorization() == Authorization::Valid; }, 5s));
}

TEST_F(AuthorizationTest, CancelAsksTheServiceNothing) {
    // A stored interval gives the database some content, so "unchanged" below compares something
    // real.
    panel_.writeDatabase(Dict{{"sync_interval", 5}});
    auto panel = start();
    const Value before = panel_.storedDatabase();
    // Clears the start-up checkToken call so that only calls made after Cancel are counted.
    sim_.admin().clearLog();
    panel->alertDidEnd(1001);
    testing::spin(500ms);
    EXPECT_TRUE(sim_.admin().methodsCalled().empty());
    EXPECT_TRUE(panel_.openedUrls.empty());
    EXPECT_EQ(panel_.storedDatabase(), before);
    EXPECT_EQ(panel->authorization(), Authorization::Needed);
}

TEST_F(AuthorizationTest, ApprovalNeverGivenChangesNothingAndSaysSo) {
    auto panel = start();
    panel->alertDidEnd(1000);
    ASSERT_TRUE(
        waitUntil([&] { return panel->authorization() == Authorization::AwaitingApproval; }));
    const Value before = panel_.storedDatabase();
    // Finish while the page is still unapproved fails with this message. It stores nothing and
    // returns to Needed.
    panel->alertDidEnd1(1000);
    ASSERT_TRUE(waitUntil([&] { return failed_->count() == 1; }, 5s));
    EXPECT_EQ(failed_->at(0).at(0).toString(), "Remember The Milk has not given corvane access.");
    EXPECT_EQ(panel_.storedDatabase(), before);
    EXPECT_EQ(panel->authorization(), Authorization::Needed);
    EXPECT_FALSE(log_.contains("user was authenticated"));
    // The user's Retry on that alert starts over.
    panel->alertDidEnd(1000);
    EXPECT_TRUE(waitUntil([&] { return panel_.openedUrls.size() == 2; }));
}

TEST_F(AuthorizationTest, WithoutAFrobNoPageIsOpenedAndTheUserIsTold) {
    auto panel = start();
    // The sim answers getFrob with HTML instead of the API's reply. The panel treats this as the
    // service being unreachable.
    ASSERT_TRUE(sim_.admin().setFault("html", 0, "rtm.auth.getFrob"));
    panel->alertDidEnd(1000);
    ASSERT_TRUE(waitUntil([&] { return failed_->count() == 1; }, 5s));
    EXPECT_EQ(failed_->at(0).at(0).toString(), "Remember The Milk could not be reached.");
    EXPECT_TRUE(panel_.openedUrls.empty());
    EXPECT_EQ(panel->authorization(), Authorization::Needed);
    // Retry once the service answers again.
    sim_.admin().clearFault();
    panel->alertDidEnd(1000);
    EXPECT_TRUE(waitUntil([&] { return panel_.openedUrls.size() == 1; }));
}

TEST_F(AuthorizationTest, ARejectedTokenClearsTheListsAndKeepsTheToken) {
    // A token the sim does not know is rejected at start-up. The lists are dropped from the
    // database and the table, but the token string stays.
    panel_.writeDatabase(Dict{{"auth_token", "revoked"},
                              {"lists", Dict{{"1", Dict{{"list_name", "A"}}},
                                             {"2", Dict{{"list_name", "B"}}},
                                             {"3", Dict{{"list_name", "C"}}}}}});
    auto panel = start();
    EXPECT_EQ(panel->authorization(), Authorization::Needed);
    EXPECT_EQ(needed_->count(), 1);
    EXPECT_EQ(panel_.storedDatabase().get("lists"), nullptr);
    EXPECT_EQ(storedToken(), "revoked");
    EXPECT_TRUE(panel->listArray().isEmpty());
}

TEST_F(AuthorizationTest, AValidTokenNeedsNoAuthorization) {
    // "old-token" is in the sim's account, so the start-up check passes and authorization is never
    // asked for.
    panel_.writeDatabase(Dict{{"auth_token", "old-token"}});
    auto panel = start();
    EXPECT_EQ(panel->authorization(), Authorization::Valid);
    EXPECT_EQ(needed_->count(), 0);
}

TEST_F(AuthorizationTest, NoConnectionOrACaptivePortalShowsTheNoConnectionAlert) {
    // The first round cannot connect at all. The second gets an HTML page in place of the
    // checkToken reply, as a captive portal would give.
    for (const bool portal : {false, true}) {
        if (portal) {
            sim_.admin().setFault("html", 0, "rtm.auth.checkToken");
        } else {
            ::setenv("CORVANE_RTM_REST_URL", "http://127.0.0.1:9/services/rest/", 1);
        }
        // The controller is built directly, not through start(), because start() waits for
        // Checking to end and this test needs its own spy on connectionNeeded.
        auto panel = std::make_unique<corvaneFrontEndPref>([&] {
            auto environment = panel_.environment();
            environment.checkToken = [](const std::string& token) {
                return PanelServices::checkToken(token);
            };
            return environment;
        }());
        QSignalSpy noConnection(panel.get(), &corvaneFrontEndPref::connectionNeeded);
        panel->mainViewDidLoad();
        EXPECT_TRUE(waitUntil([&] { return noConnection.count() == 1; }, 10s)) << portal;
        EXPECT_EQ(panel->authorization(), Authorization::NoConnection);
        ::setenv("CORVANE_RTM_REST_URL", sim_.restUrl().c_str(), 1);
    }
}

// corvane --authorize on a terminal (a pseudo-terminal made by script(1)).
TEST_F(AuthorizationTest, TheTerminalCommandAuthorizesAndAsksForASync) {
    testing::BusMonitor bus(panel_.busAddress());
    auto environment = sim_.environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = panel_.busAddress();
    environment["HOME"] = panel_.home();
    environment["XDG_DATA_HOME"] = panel_.dataHome();
    environment["XDG_STATE_HOME"] = panel_.home() + "/state";
    // script(1) gives the command a pseudo-terminal. With --return its exit status is passed on,
    // and the typescript is thrown away into /dev/null.
    ChildProcess terminal({"/usr/bin/script", "--quiet", "--flush", "--return", "--command",
                           testing::binDir() + "/corvane --authorize", "/dev/null"},
                          environment, ChildProcess::Stderr::Merge);
    std::string page;
    // Reads up to 50 lines at 200 ms each, about ten seconds, until a line holds the sign-in URL.
    // The URL is taken from "http" to the end of that line.
    for (int i = 0; i < 50 && page.empty(); ++i)
        if (auto line = terminal.readLine(200ms);
            line && line->find("/services/auth/?") != std::string::npos)
            page = line->substr(line->find("http"));
    ASSERT_FALSE(page.empty()) << terminal.output();
    // Lines from the pseudo-terminal end in a carriage return, and padding may follow. Both would
    // break the URL passed to approve.
    while (!page.empty() && (page.back() == '\r' || page.back() == ' '))
        page.pop_back();
    EXPECT_TRUE(terminal.waitForLine("Waiting for your approval", 5s)) << terminal.output();
    ASSERT_TRUE(approve(page));
    EXPECT_TRUE(terminal.waitForLine("corvane is authorized", 10s)) << terminal.output();
    EXPECT_EQ(terminal.wait(10s), 0);
    EXPECT_EQ(storedToken().size(), 40u);
    EXPECT_EQ(bus.next(1, 5s), std::vector<std::string>{"SyncNow"});
}

} // namespace
} // namespace corvane
