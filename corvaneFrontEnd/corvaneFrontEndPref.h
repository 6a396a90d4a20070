#pragma once

// The settings panel's one controller: it holds what the window shows, sets
// it up at start, answers the agent's notifications and carries out the
// user's controls. It creates no widget; the window binds to its properties
// and calls its operations.

#include "AgentWatch.h"
#include "AuthenticateUser.h"
#include "platform/InstallLocations.h"
#include "platform/updater/SUUpdater.h"
#include "service/CheckToken.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

class NotificationCenter;
class ProgramDatabase;

class corvaneFrontEndPref : public QObject, public SUUpdaterDelegate {
    Q_OBJECT
    Q_PROPERTY(bool updateAutomatically READ updateAutomatically WRITE setUpdateAutomatically NOTIFY
                   updateAutomaticallyChanged)
    Q_PROPERTY(QString versionNumber READ versionNumber NOTIFY versionNumberChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
    Q_PROPERTY(QString syncValue READ syncValue WRITE setSyncValue NOTIFY syncValueChanged)
    Q_PROPERTY(QString buttonStatusLabel READ buttonStatusLabel NOTIFY buttonStatusLabelChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusLabelChanged)
    Q_PROPERTY(int syncIntValue READ syncIntValue WRITE setSyncIntValue NOTIFY syncIntValueChanged)
    Q_PROPERTY(QStringList syncIntervalList READ syncIntervalList NOTIFY syncIntervalListChanged)
    // One map per list: "list_id", "list_name", "sync_list".
    Q_PROPERTY(QVariantList listArray READ listArray NOTIFY listArrayChanged)
    Q_PROPERTY(bool agentRunning READ agentRunning NOTIFY agentRunningChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY lastSyncTextChanged)
    Q_PROPERTY(bool lastSyncFailed READ lastSyncFailed NOTIFY lastSyncTextChanged)
    // Deletions at the service the agent holds for the user, one line a
    // list; empty when none.
    Q_PROPERTY(QString heldDeletionsText READ heldDeletionsText NOTIFY heldDeletionsChanged)
    Q_PROPERTY(Authorization authorization READ authorization NOTIFY authorizationChanged)
    // What the window says about the authorization; empty once it is valid.
    Q_PROPERTY(QString authorizationMessage READ authorizationMessage NOTIFY authorizationChanged)
    Q_PROPERTY(UpdateState updateState READ updateState NOTIFY updateStateChanged)

  public:
    // What the stored token check found; Checking while it runs.
    // Requesting: the authorization page is being asked for; AwaitingApproval:
    // the page is open in the browser and the second dialog is up.
    enum class Authorization {
        Unknown,
        Checking,
        Valid,
        Needed,
        NoConnection,
        Requesting,
        AwaitingApproval
    };
    Q_ENUM(Authorization)

    // Where a check for updates stands. Offered: the release notes wait for
    // the user's answer; Restarting: the new version is in place and the
    // running agent is being replaced.
    enum class UpdateState { Idle, Checking, Offered, Installing, Restarting };
    Q_ENUM(UpdateState)

    // What the user is told when a check ends without installing.
    struct UpdateMessage {
        QString message;
        QString informativeText;
    };

    struct Environment {
        ProgramDatabase& database;
        NotificationCenter& notifications;
        QDBusConnection bus;
        InstallPrefixes prefixes;
        std::string autostartFolder;
        std::string procRoot = "/proc";
        // The agent's program file name, as installed and as its process is named.
        std::string agentName = AgentWatch::processName;
        // The agent to start when no install location holds one (a build tree).
        std::string fallbackAgentPath;
        std::function<bool(const std::string& path)> openApplication;
        // Asks the service about a token; runs on a worker thread.
        std::function<TokenCheck(const std::string& token)> checkToken;
        // How the agent's last sync went (written by the agent).
        std::string syncStateFile;
        // Shown when no install location holds a version (a build tree).
        std::string programVersion;
        std::chrono::milliseconds agentStartTimeout{10000};
        std::chrono::milliseconds agentStopTimeout{10000};
        std::chrono::milliseconds processPollPeriod{2000};
        // Opens the authorization page in the user's browser.
        std::function<bool(const std::string& url)> openUrl = [](const std::string&) {
            return false;
        };
        // A new authorization with the service (tests point it elsewhere).
        std::function<std::unique_ptr<AuthenticateUser>()> newAuthorization = [] {
            return std::make_unique<AuthenticateUser>(ServiceEndpoints::fromEnvironment());
        };
        // How often the panel asks whether the user has approved, and for how long.
        std::chrono::milliseconds approvalPollPeriod{3000};
        std::chrono::milliseconds approvalPollLimit{std::chrono::minutes(15)};
        // The updater's network, feed address and file operations; the
        // controller adds its threads and the relaunch. Without a fetcher the
        // program's own HTTP transport is used.
        UpdaterHost updater = {};
        // Starts the panel of the new version (PREFIX/bin/corvane) in place
        // of this one, which then ends.
        std::function<void(const std::string& prefix)> relaunchPanel = nullptr;
    };

    // The interval choices, in the pop-up's order.
    struct Interval {
        const char* title;
        int minutes;
    };
    static constexpr Interval intervals[] = {{"1 minute", 1},
                                             {"5 minutes", 5},
                                             {"10 minutes", 10},
                                             {"30 minutes", 30},
                                             {"24 hours", 1440}};

    static constexpr const char* runningStatus = "corvane is running";
    static constexpr const char* notRunningStatus = "corvane is not running";
    static constexpr const char* didNotStartStatus = "corvane did not start: see the system log";
    static constexpr const char* stopButton = "Stop corvane";
    static constexpr const char* startButton = "Start corvane";

    explicit corvaneFrontEndPref(Environment environment, QObject* parent = nullptr);
    ~corvaneFrontEndPref() override;

    bool updateAutomatically() const { return updateAutomatically_; }
    void setUpdateAutomatically(bool value);
    const QString& versionNumber() const { return versionNumber_; }
    bool startAtLogin() const { return startAtLogin_; }
    void setStartAtLogin(bool value);
    const QString& syncValue() const { return syncValue_; }
    void setSyncValue(const QString& value);
    const QString& buttonStatusLabel() const { return buttonStatusLabel_; }
    const QString& statusLabel() const { return statusLabel_; }
    int syncIntValue() const { return syncIntValue_; }
    void setSyncIntValue(int value);
    const QStringList& syncIntervalList() const { return syncIntervalList_; }
    const QVariantList& listArray() const { return listArray_; }
    bool agentRunning() const { return agentRunning_; }
    bool syncing() const { return syncing_; }
    const QString& lastSyncText() const { return lastSyncText_; }
    bool lastSyncFailed() const { return lastSyncFailed_; }
    const QString& heldDeletionsText() const { return heldDeletionsText_; }
    Authorization authorization() const { return authorization_; }
    QString authorizationMessage() const;
    UpdateState updateState() const { return updateState_; }
    // How a check that installed nothing ended, in the words of an alert.
    static UpdateMessage updateMessage(const UpdateStatus& status);

    // The installation in use; empty when none (the panel then starts the
    // agent beside itself).
    const std::string& prefPath() const { return prefPath_; }
    std::string agentPath() const;

    // A row's check-box through the transformer: sets the entry's
    // "sync_list", then tableViewSelected().
    void setListSynchronised(int row, bool ticked);

  public slots:
    void mainViewDidLoad();
    void syncStarted();
    void syncEnded();
    void listsReceived();
    void checkForUpdates();

    void syncNowButtonClicked();
    void tableViewSelected();
    void syncIntervalValueChanged(const QString& title);
    void startButtonClicked();
    void startAtLoginCheckboxClicked();
    void updateAutomaticallyCheckboxClicked();
    void checkForUpdatesNow();
    // Lets the held deletions go: runs the agent's program with
    // --confirm-deletions (which asks a running agent to send them), then
    // reads the state file again.
    void confirmDeletionsButtonClicked();

    // Reads the list table afresh from the database.
    void reloadListTable();

    // The first authorization dialog ended: 1000 "Authorize This Application"
    // (also Retry after a failure), anything else "Cancel".
    void alertDidEnd(int returnCode);
    // The second dialog ended: 1000 "Finish Authorization", 1001 "Retry".
    void alertDidEnd1(int returnCode);

    // The answer to updateFound: install the offered version, or not now.
    void updateAnswered(bool install);
    // Cancel of the progress dialog: stops the check or the download.
    void cancelUpdate();

  signals:
    void updateAutomaticallyChanged();
    void versionNumberChanged();
    void startAtLoginChanged();
    void syncValueChanged();
    void buttonStatusLabelChanged();
    void statusLabelChanged();
    void syncIntValueChanged();
    void syncIntervalListChanged();
    void listArrayChanged();
    void listEntryChanged(int row);
    void agentRunningChanged();
    void syncingChanged();
    void lastSyncTextChanged();
    void heldDeletionsChanged();
    // The confirmation of held deletions did not run; the window says why.
    void deletionsNotConfirmed(const QString& message);
    void authorizationChanged();

    // The window shows the first authorization dialog.
    void authorizationNeeded();
    // The window shows the no-connection alert.
    void connectionNeeded();
    // The authorization page is open: the window shows the second dialog.
    void approvalRequested();
    // The token is stored: the window closes the second dialog if it is up.
    void authorizationFinished();
    // The authorization did not go through; the window says so and offers
    // Retry (1000, which is alertDidEnd(1000)) and Cancel.
    void authorizationFailed(const QString& message, const QString& informativeText);
    void updateStateChanged();
    // A newer version is offered: the window shows its release notes (HTML,
    // or a link to them) with Install and Not Now, answered by updateAnswered.
    void updateFound(const QString& version, const QString& releaseNotes,
                     const QString& releaseNotesLink);
    // What the progress dialog shows; total 0: no measure (a busy bar).
    void updateProgressed(const QString& text, qint64 done, qint64 total, bool cancellable);
    // The check ended without installing anything (up to date, or why not):
    // the window shows it in an alert.
    void updateFinished(const QString& message, const QString& informativeText);

  private:
    enum class AgentState { NotRunning, Starting, Running, Stopping, DidNotStart };

    void locateInstallation();
    void ensureDatabase();
    void readStartAtLogin();
    void startTokenCheck();
    void tokenChecked(TokenCheck answer);
    void defaultSyncInterval();
    void showStoredSyncInterval();
    void agentChanged();
    void setAgentState(AgentState state);
    void setLabels(const QString& status, const QString& button);
    void setAuthorization(Authorization value);
    void pageReceived(const std::optional<std::string>& url);
    void requestToken();
    void tokenAnswered(const AuthenticateUser::Token& token);
    void storeToken(const std::string& token);
    void stopApprovalPolling();
    // Drops the answers still out for the authorization in progress.
    void abandonAuthorization();
    void readLastSync();

    // SUUpdaterDelegate: the updater calls on the main thread.
    void updaterFoundUpdate(SUUpdater& updater, const AppcastItem& update, Reply reply) override;
    void updaterProgress(SUUpdater& updater, const UpdateProgress& progress) override;
    void updaterWillRelaunchApplication(SUUpdater& updater) override;
    void updaterDidFinish(SUUpdater& updater, const UpdateStatus& status) override;

    std::shared_ptr<SUUpdater> updaterForInstallation();
    void setUpdateState(UpdateState state);
    void restartAgentThenPanel(const std::string& prefix);
    void agentRestartStep();

    Environment environment_;
    std::unique_ptr<AgentWatch> agent_;
    QTimer agentDeadline_;
    AgentState agentState_ = AgentState::NotRunning;
    std::string prefPath_;

    bool updateAutomatically_ = false;
    QString versionNumber_;
    bool startAtLogin_ = false;
    QString syncValue_;
    QString buttonStatusLabel_;
    QString statusLabel_;
    int syncIntValue_ = 0;
    QStringList syncIntervalList_;
    QVariantList listArray_;
    bool agentRunning_ = false;
    bool syncing_ = false;
    QString lastSyncText_;
    bool lastSyncFailed_ = false;
    QString heldDeletionsText_;
    // The state file's folder: the agent rewrites the file between cycles
    // too (held deletions confirmed or taken back).
    QFileSystemWatcher syncStateWatch_;
    Authorization authorization_ = Authorization::Unknown;

    // The authorization in progress. Shared with the worker that runs its
    // request, so that a Retry may replace it while one is out.
    std::shared_ptr<AuthenticateUser> newUser_;
    int authorizationFlow_ = 0; // answers of an abandoned flow are dropped
    bool tokenRequestOut_ = false;
    bool finishRequested_ = false;
    QTimer approvalPoll_;
    QTimer approvalPollLimit_;

    UpdateState updateState_ = UpdateState::Idle;
    std::shared_ptr<SUUpdater> updater_; // the one whose delegate this is
    SUUpdaterDelegate::Reply updateReply_;
    bool checkAbandoned_ = false; // Cancel while the feed was being read
    // Set while the old agent is asked to quit before the new one starts.
    std::optional<pid_t> quittingAgent_;
    std::string relaunchPrefix_;
    QTimer agentRestartPoll_;
    QDeadlineTimer agentRestartDeadline_;
    QString offeredVersion_;
};

} // namespace corvane
