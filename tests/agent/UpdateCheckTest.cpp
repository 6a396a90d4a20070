/*
 * Tests the daily update check against real processes on a private session bus. It checks when the
 * check asks, how it asks and what each answer does. The check reads the automatic-update setting
 * from the agent database and fetches a version manifest from a local FeedServer through a
 * transport that records every URL. It compares the manifest version with the Info.plist version
 * of the first installed prefix. When it asks, it shows a notification through DBusUserAlert,
 * which is answered by a fake notification service on a second bus connection. Update Now opens
 * the installed program with --check-for-updates and posts CheckForUpdates.
 */
#include "ManualScheduler.h"
#include "corvaneHelper/DailyUpdateCheck.h"
#include "corvaneHelper/corvaneHelperAppDelegate.h"
#include "database/ProgramDatabase.h"
#include "platform/DBusUserAlert.h"
#include "platform/InProcessNotificationCenter.h"
#include "platform/Log.h"
#include "service/CurlTransport.h"
#include "tests/support/AgentFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/updater/FeedServer.h"
#include "tests/updater/ReleaseFixture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// These are statics so argc and argv stay valid for the application's whole life, as Qt requires.
// The application is made once per process, on first use.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "update_check_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until done() or the time is up.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The desktop's notification service, as the agent sees it on the bus: it
// records every notification and answers when the test says.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Holds the arguments of one Notify call. The hints map is not kept.
    struct Shown {
        QString application, icon, summary, body;
        QStringList actions;
        int timeout = -1;
        uint replaces = 0;
    };
    std::vector<Shown> shown;

    // Exports every public slot at the notification path, then claims the well-known service name.
    // It throws if the name cannot be claimed, so a test never runs against another service.
    explicit FakeNotificationService(QDBusConnection connection) : connection_(connection) {
        connection_.registerObject(DBusUserAlert::path, this, QDBusConnection::ExportAllSlots);
        if (!connection_.registerService(DBusUserAlert::service))
            throw std::runtime_error("could not own org.freedesktop.Notifications");
    }
    // Sends the action signal and then the closed signal, in that order, for the same id.
    void invoke(uint id, const QString& action) {
        connection_.send(QDBusMessage::createSignal(DBusUserAlert::path, DBusUserAlert::interface,
                                                    "ActionInvoked")
                         << id << action);
        close(id);
    }
    void close(uint id) {
        connection_.send(QDBusMessage::createSignal(DBusUserAlert::path, DBusUserAlert::interface,
                                                    "NotificationClosed")
                         << id << 2u);
    }

  public slots:
    // The slot name and signature are the D-Bus method the agent calls. ExportAllSlots publishes
    // them as they stand.
    uint Notify(const QString& application, uint replaces, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap&, int timeout) {
        shown.push_back({application, icon, summary, body, actions, timeout, replaces});
        // A new notification gets its position plus 40, so the first is 41 and the second 42. A
        // replacement keeps the id it replaces. The tests compute ids from this rule.
        return replaces != 0 ? replaces : static_cast<uint>(shown.size()) + 40;
    }

  private:
    QDBusConnection connection_;
};

// Counts the requests that reach the transport.
class CountingTransport : public HttpTransport {
  public:
    std::vector<std::string> urls;
    // Records the URL before forwarding, so a request counts even when curl fails.
    TransferResult get(const std::string& url) override {
        urls.push_back(url);
        return inner_.get(url);
    }

  private:
    CurlTransport inner_;
};

class UpdateCheckTest : public ::testing::Test {
  protected:
    // The QCoreApplication must exist before any bus connection is made. The previous log sink is
    // kept so TearDown can put it back. The notification service is not started here, so a test
    // that wants none simply leaves it out.
    void SetUp() override {
        application();
        previousSink_ = Log::setSink([this](std::string_view line) { logged_.emplace_back(line); });
        // Connects by name, so TearDown can drop the named connection after the objects that use
        // it are gone.
        agentBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), "agent"));
        ASSERT_TRUE(agentBus_->isConnected());
        alert_ = std::make_unique<DBusUserAlert>("corvane", *agentBus_);
        // Every test starts with version 0.1.0 installed in the system prefix.
        install(system(), "0.1.0");
    }
    void TearDown() override {
        // The alert and the fake service go before the connections they use, and the named
        // connections are closed last.
        alert_.reset();
        service_.reset();
        agentBus_.reset();
        serviceBus_.reset();
        QDBusConnection::disconnectFromBus("agent");
        QDBusConnection::disconnectFromBus("notifier");
        Log::setSink(previousSink_);
    }

    // A connection separate from the agent's, so the service and the agent are different peers on
    // the bus.
    void startNotificationService() {
        serviceBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), "notifier"));
        service_ = std::make_unique<FakeNotificationService>(*serviceBus_);
    }
    std::string system() const { return folder_.path() + "/system"; }
    std::string user() const { return folder_.path() + "/user"; }
    void install(const std::string& prefix, const std::string& version) {
        writeFile(prefix + "/share/corvane/Info.plist", infoPlist(version, "", ""));
    }
    // An empty value removes the key, which is the "setting absent" case.
    void setAutomaticUpdates(std::optional<std::string> value) {
        fixture_.database().update(
            [&](Value& root) {
                if (value)
                    root.dict()->set("update_automatically", *value);
                else
                    root.dict()->erase("update_automatically");
                return true;
            },
            WhenMissing::Create);
    }
    void publish(const std::string& version) {
        server_.set("/version.json",
                    {200, "application/json", "{\"version\": \"" + version + "\"}"});
    }

    // An empty URL means the local feed. The install prefixes are listed system first, then user.
    // The opener records the path and arguments and reports success. The console callback gathers
    // text written for the user.
    std::unique_ptr<DailyUpdateCheck> makeCheck(std::string url = {}) {
        if (url.empty())
            url = server_.url("/version.json");
        return std::make_unique<DailyUpdateCheck>(DailyUpdateCheck::Seams{
            fixture_.database(),
            transport_,
            url,
            {system(), user()},
            *alert_,
            notifications_,
            [this](const std::string& path, const std::vector<std::string>& arguments) {
                opened_.emplace_back(path, arguments);
                return true;
            },
            [this](std::string_view text) { console_ += text; }});
    }
    // With no fake service running, the count is 0.
    int shownCount() const { return service_ ? static_cast<int>(service_->shown.size()) : 0; }
    int checkForUpdatesPosts() const {
        return static_cast<int>(std::count(notifications_.posted().begin(),
                                           notifications_.posted().end(), "CheckForUpdates"));
    }

    PrivateSessionBus bus_;
    TemporaryFolder folder_;
    // Built from folder_, so folder_ must be declared before it for the path to exist at
    // initialization.
    AgentFixture fixture_{folder_.path()};
    FeedServer server_;
    CountingTransport transport_;
    std::unique_ptr<QDBusConnection> agentBus_, serviceBus_;
    std::unique_ptr<DBusUserAlert> alert_;
    std::unique_ptr<FakeNotificationService> service_;
    InProcessNotificationCenter notifications_;
    std::vector<std::pair<std::string, std::vector<std::string>>> opened_;
    std::vector<std::string> logged_;
    std::string console_;
    Log::Sink previousSink_;
};

TEST_F(UpdateCheckTest, AsksOnlyWhenTurnedOnAndTheVersionsDiffer) {
    startNotificationService();
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        std::string published;
        int requests;
        bool notified;
    };
    // Only the exact value YES turns the check on: absent, NO and lower-case yes make no request
    // at all. Once turned on, any difference asks, an older published version included.
    const Case cases[] = {
        {"setting absent", std::nullopt, "0.2.0", 0, false},
        {"setting NO", "NO", "0.2.0", 0, false},
        {"setting yes in lower case", "yes", "0.2.0", 0, false},
        {"equal versions", "YES", "0.1.0", 1, false},
        {"a newer version", "YES", "0.2.0", 1, true},
        {"a lower version", "YES", "0.0.9", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAutomaticUpdates(c.setting);
        publish(c.published);
        transport_.urls.clear();
        const int shownBefore = shownCount();
        auto check = makeCheck();

        check->updateProgram();
        // A notification that is coming has arrived once the check waits.
        ASSERT_TRUE(
            spinUntil([&] { return shownCount() > shownBefore || !check->waitingForAnswer(); }));
        // The extra 100 ms lets a late second notification arrive and be counted.
        spinUntil([] { return false; }, 100ms);

        EXPECT_EQ(static_cast<int>(transport_.urls.size()), c.requests);
        EXPECT_EQ(shownCount() - shownBefore, c.notified ? 1 : 0);
        // The check stays waiting exactly when a notification is open and unanswered.
        EXPECT_EQ(check->waitingForAnswer(), c.notified);
    }
    // This is the notification from the last case, a lower version.
    const FakeNotificationService::Shown& shown = service_->shown.back();
    EXPECT_EQ(shown.summary, "An update is available for corvane");
    EXPECT_EQ(shown.body, "Would you like to update corvane now? If you choose yes, the corvane "
                          "preference pane will be launched in order to update.");
    // Actions alternate key and label: first is Update Now and second is Not Now.
    EXPECT_EQ(shown.actions, (QStringList{"first", "Update Now", "second", "Not Now"}));
    EXPECT_EQ(shown.icon.toStdString(), system() + "/share/corvane/corvane.png");
    EXPECT_EQ(shown.timeout, 0); // stays until answered
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(checkForUpdatesPosts(), 0);
}

TEST_F(UpdateCheckTest, TheAnswerDecidesWhetherThePanelOpensAndChecks) {
    startNotificationService();
    // The user prefix has a different version, but the opened path must come from the system
    // prefix, which is listed first.
    install(user(), "0.3.0"); // the system-wide installation wins
    setAutomaticUpdates("YES");
    publish("0.2.0");
    struct Case {
        const char* name;
        std::function<void(FakeNotificationService&, uint)> answer;
        bool opened;
    };
    const Case cases[] = {
        {"Update Now", [](FakeNotificationService& s, uint id) { s.invoke(id, "first"); }, true},
        {"Not Now", [](FakeNotificationService& s, uint id) { s.invoke(id, "second"); }, false},
        {"closed unanswered", [](FakeNotificationService& s, uint id) { s.close(id); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        notifications_.clearPosted();
        auto check = makeCheck();
        const int before = shownCount();
        check->updateProgram();
        ASSERT_TRUE(spinUntil([&] { return shownCount() == before + 1; }));

        // Each case shows a new notification, so its id is its position plus 40, as Notify numbers
        // them.
        c.answer(*service_, static_cast<uint>(shownCount()) + 40);
        ASSERT_TRUE(spinUntil([&] { return !check->waitingForAnswer(); }));

        // Update Now opens the program once and posts CheckForUpdates once. Not Now and a close
        // without any action do neither.
        if (c.opened) {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].first, system() + "/bin/corvane");
            EXPECT_EQ(opened_[0].second, std::vector<std::string>{"--check-for-updates"});
            EXPECT_EQ(checkForUpdatesPosts(), 1);
        } else {
            EXPECT_TRUE(opened_.empty());
            EXPECT_EQ(checkForUpdatesPosts(), 0);
        }
    }
}

// No fake service is started, so no one owns the notification name. Up to 30 s is allowed for the
// check to give up, and the log must name the cause exactly once.
TEST_F(UpdateCheckTest, WithoutANotificationServiceItLogsAndTakesNotNow) {
    setAutomaticUpdates("YES");
    publish("0.2.0");
    auto check = makeCheck();
    check->updateProgram();
    ASSERT_TRUE(spinUntil([&] { return !check->waitingForAnswer(); }, 30s));
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(checkForUpdatesPosts(), 0);
    EXPECT_EQ(std::count_if(logged_.begin(), logged_.end(),
                            [](const std::string& line) {
                                return line.find("no desktop notification service answered") !=
                                       std::string::npos;
                            }),
              1);
}

TEST_F(UpdateCheckTest, AManifestThatCannotBeUsedAsksNothing) {
    startNotificationService();
    setAutomaticUpdates("YES");
    struct Case {
        const char* name;
        std::string url;
        FeedServer::Reply reply;
        int requests;
        std::string logged;
        std::string console;
    };
    const Case cases[] = {
        {"plain http to another host",
         "http://updates.example.com/version.json",
         {},
         0,
         "plain http is allowed only on 127.0.0.1",
         ""},
        {"404", "", {404, "text/html", "<html>Not Found</html>"}, 1, "answered HTTP 404", ""},
        {"no version",
         "",
         {200, "application/json", "{\"v\": \"0.2.0\"}"},
         1,
         "not a manifest with a \"version\" string",
         ""},
        {"not JSON", "", {200, "text/html", "<html></html>"}, 1, "not a manifest", ""},
        {"unreachable",
         "http://127.0.0.1:9/version.json",
         {},
         1,
         "could not fetch",
         "connectivity error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is set even for cases whose URL never reaches the feed. The empty reply then
        // leaves nothing from an earlier case behind.
        server_.set("/version.json", c.reply);
        transport_.urls.clear();
        logged_.clear();
        console_.clear();
        auto check = makeCheck(c.url);
        check->updateProgram();
        spinUntil([] { return false; }, 100ms);
        EXPECT_EQ(static_cast<int>(transport_.urls.size()), c.requests);
        EXPECT_EQ(shownCount(), 0);
        EXPECT_FALSE(check->waitingForAnswer());
        ASSERT_EQ(logged_.size(), 1u);
        EXPECT_NE(logged_[0].find(c.logged), std::string::npos) << logged_[0];
        EXPECT_EQ(console_, c.console);
    }
}

// The question may wait for hours: the agent's timers and notifications go
// on meanwhile, and a second daily check asks again in the same notification.
TEST_F(UpdateCheckTest, SyncsGoOnWhileTheNotificationWaits) {
    startNotificationService();
    setAutomaticUpdates("YES");
    publish("0.2.0");
    auto check = makeCheck();
    ManualScheduler scheduler;
    std::vector<std::string> steps;
    // The agent runs on the manual scheduler, and its last callback runs the daily update check.
    corvaneHelperAppDelegate delegate(fixture_.context(), {notifications_,
                                                           scheduler,
                                                           {system(), user()},
                                                           [](const std::string&) { return true; },
                                                           [] {},
                                                           [] { return false; },
                                                           [] { return TaskChanges{}; },
                                                           nullptr,
                                                           [&] { check->updateProgram(); }});
    // The sync steps are replaced by one that records a cycle each time it runs, so cycles can be
    // counted.
    delegate.setStepsForTesting({{"lists", [&] { steps.push_back("lists"); }}});
    delegate.applicationDidFinishLaunching();

    // One full update-check period fires the first daily check.
    scheduler.advance(std::chrono::seconds(corvaneHelperAppDelegate::updateCheckPeriod));
    // The alert has one question open, and the check is waiting on it.
    ASSERT_TRUE(spinUntil([&] { return alert_->waitingCount() == 1; }));
    ASSERT_TRUE(check->waitingForAnswer());
    const std::size_t cyclesBefore = steps.size();
    notifications_.post(notification::SyncNow);
    // The second period fires the sync timer all through the day and then the second daily check,
    // while the first question is still open.
    scheduler.advance(std::chrono::seconds(corvaneHelperAppDelegate::updateCheckPeriod));
    spinUntil([] { return false; }, 200ms);

    // 48 timer cycles of 30 minutes in the day, and the one asked for.
    EXPECT_EQ(steps.size() - cyclesBefore, 49u);
    ASSERT_EQ(shownCount(), 2);
    // The second question replaces the first notification, id 41, instead of showing a new one.
    EXPECT_EQ(service_->shown[1].replaces, 41u);
    EXPECT_TRUE(check->waitingForAnswer());
    // One answer to the shared notification ends both questions. The panel opens once and
    // CheckForUpdates is posted once.
    service_->invoke(41, "first");
    ASSERT_TRUE(spinUntil([&] { return !check->waitingForAnswer(); }));
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(opened_.size(), 1u); // one answer, one panel
    EXPECT_EQ(checkForUpdatesPosts(), 1);
}

} // namespace
} // namespace corvane

#include "UpdateCheckTest.moc"
