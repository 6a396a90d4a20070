/*
 * Implements the panel's controller. It holds the state the window binds to: agent run state and
 * labels, authorization, update progress, lists, sync interval and last sync. It turns the
 * window's controls into database updates, notifications, process launches and updater calls.
 * mainViewDidLoad must run first: it subscribes to notifications, creates the agent watch and the
 * updater, and reads the stored settings. Slow service calls run through inBackground and come
 * back on the controller's thread, where a flow counter drops answers from abandoned authorization
 * attempts. Agent starts, stops and the restart after an update move through agentState_, guarded
 * by single-shot deadline timers.
 */
#include "corvaneFrontEndPref.h"

#include "CheckBoxValueTransformer.h"
#include "database/DatabaseKeys.h"
#include "database/ProgramDatabase.h"
#include "database/SyncState.h"
#include "platform/Log.h"
#include "platform/LoginItems.h"
#include "platform/NotificationCenter.h"
#include "platform/updater/InstalledBundle.h"
#include "service/CurlUpdateFetcher.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <ctime>
#include <filesystem>

namespace corvane {

namespace {

// Minutes stored when no interval is set yet; this matches the "30 minutes" title that
// defaultSyncInterval shows.
constexpr int defaultInterval = 30;

// Takes an explicit length, so a string_view with no terminating zero converts correctly.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Emits the change signal only when the value differs, so setting the same value twice emits once.
// changed is a pointer to the signal member, called on self.
template <typename T, typename Signal>
void assign(corvaneFrontEndPref* self, T& member, const T& value, Signal changed) {
    if (member == value)
        return;
    member = value;
    emit(self->*changed)();
}

// Runs work on a worker thread and hands its result to done on the owner's
// thread; nothing is delivered once the owner is gone.
template <typename Result, typename Work, typename Done>
void inBackground(QObject* owner, Work work, Done done) {
    // The watcher is a child of owner, and the finished connection uses owner as its context.
    // Destroying owner therefore drops the delivery, although the work still runs to its end on
    // the pool.
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, owner, [watcher, done] {
        // deleteLater defers the deletion until control returns to the event loop, so result() is
        // still readable on the next line.
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// The version as shown: "v1.2.0" and "1.2.0" both read "1.2.0".
QString shownVersion(const std::string& version) {
    // Only one leading letter is dropped, so "vv1" reads "v1"; an empty version yields an empty
    // string.
    if (!version.empty() && (version[0] == 'v' || version[0] == 'V'))
        return qt(std::string_view(version).substr(1));
    return qt(version);
}

} // namespace

corvaneFrontEndPref::corvaneFrontEndPref(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // Each tick asks for the token only while no request is out, so slow answers do not stack up.
    connect(&approvalPoll_, &QTimer::timeout, this, [this] {
        if (!tokenRequestOut_)
            requestToken();
    });
    approvalPollLimit_.setSingleShot(true);
    // The dialog stays; only the asking stops ("Finish Authorization" still works).
    connect(&approvalPollLimit_, &QTimer::timeout, &approvalPoll_, &QTimer::stop);
    agentDeadline_.setSingleShot(true);
    // One timer serves both starting and stopping. In Starting without the bus name the start has
    // failed; in any other case the process table decides the state shown.
    connect(&agentDeadline_, &QTimer::timeout, this, [this] {
        if (agentState_ == AgentState::Starting && !agent_->nameOwned()) {
            Log::line("corvane did not start: it did not appear on the session bus in time");
            setAgentState(AgentState::DidNotStart);
            return;
        }
        // A stop that did not take: the labels say what runs.
        setAgentState(agent_->running() ? AgentState::Running : AgentState::NotRunning);
    });
    // Ticks while the panel waits for the old agent to go during the restart after an update.
    connect(&agentRestartPoll_, &QTimer::timeout, this, &corvaneFrontEndPref::agentRestartStep);
}

corvaneFrontEndPref::~corvaneFrontEndPref() {
    // With no updater, whether never created or with no installation found, there is nothing to
    // detach.
    if (!updater_)
        return;
    // The updater outlives this controller: it must neither call back here
    // nor wait for ever for an answer no one will give.
    updater_->setDelegate(nullptr);
    updater_->cancel();
    // Answers a pending offer with no so the updater is not left waiting. exchange clears the
    // reply first, so it is answered only once.
    if (auto reply = std::exchange(updateReply_, {}))
        reply(false);
}

void corvaneFrontEndPref::setUpdateAutomatically(bool value) {
    assign(this, updateAutomatically_, value, &corvaneFrontEndPref::updateAutomaticallyChanged);
}
void corvaneFrontEndPref::setStartAtLogin(bool value) {
    assign(this, startAtLogin_, value, &corvaneFrontEndPref::startAtLoginChanged);
}
void corvaneFrontEndPref::setSyncValue(const QString& value) {
    assign(this, syncValue_, value, &corvaneFrontEndPref::syncValueChanged);
}
void corvaneFrontEndPref::setSyncIntValue(int value) {
    assign(this, syncIntValue_, value, &corvaneFrontEndPref::syncIntValueChanged);
}
void corvaneFrontEndPref::setLabels(const QString& status, const QString& button) {
    assign(this, statusLabel_, status, &corvaneFrontEndPref::statusLabelChanged);
    assign(this, buttonStatusLabel_, button, &corvaneFrontEndPref::buttonStatusLabelChanged);
}
void corvaneFrontEndPref::setAuthorization(Authorization value) {
    assign(this, authorization_, value, &corvaneFrontEndPref::authorizationChanged);
}

// With no installation prefix, the environment's fallback path is used; otherwise the agent is
// looked up under the prefix.
std::string corvaneFrontEndPref::agentPath() const {
    if (prefPath_.empty())
        return environment_.fallbackAgentPath;
    return InstallLocations::programPath(prefPath_, environment_.agentName);
}

// The order of steps matters. The installation is located before the version, the agent path and
// the updater are derived from it. agent_ is created before setAgentState and agentChanged read
// it.
void corvaneFrontEndPref::mainViewDidLoad() {
    // The subscriptions stay with the notification center, which may outlive
    // the controller.
    NotificationCenter& center = environment_.notifications;
    // QPointer becomes null when the controller is destroyed, so a notification that arrives later
    // does nothing.
    const QPointer<corvaneFrontEndPref> self(this);
    auto deliver = [self](void (corvaneFrontEndPref::*handler)()) {
        return [self, handler] {
            if (self)
                (self->*handler)();
        };
    };
    center.subscribe(notification::ListsReceived, deliver(&corvaneFrontEndPref::listsReceived));
    center.subscribe(notification::CheckForUpdates, deliver(&corvaneFrontEndPref::checkForUpdates));
    center.subscribe(notification::SyncStarted, deliver(&corvaneFrontEndPref::syncStarted));
    center.subscribe(notification::SyncEnded, deliver(&corvaneFrontEndPref::syncEnded));

    locateInstallation();
    // The installed bundle's version wins. An empty one, from no installation or no recorded
    // version, falls back to the version the program carries.
    const std::string version =
        prefPath_.empty() ? std::string() : InstalledBundle::read(prefPath_).bundle.version;
    versionNumber_ = shownVersion(version.empty() ? environment_.programVersion : version);
    emit versionNumberChanged();
    ensureDatabase();

    agent_ =
        std::make_unique<AgentWatch>(environment_.bus, RunningApplications(environment_.procRoot),
                                     environment_.agentName, environment_.processPollPeriod);
    connect(agent_.get(), &AgentWatch::changed, this, &corvaneFrontEndPref::agentChanged);
    setAgentState(agent_->running() ? AgentState::Running : AgentState::NotRunning);
    updaterForInstallation();

    const auto root = environment_.database.read();
    const Value* automatic = root->get(key::updateAutomatically);
    // Anything other than the yes flag reads as off, and so does a missing entry.
    setUpdateAutomatically(automatic != nullptr && automatic->stringOr("") == flag::yes);
    readStartAtLogin();
    reloadListTable();
    readLastSync();
    if (!environment_.syncStateFile.empty()) {
        // Watches the state file's directory, and every change there rereads the last sync.
        syncStateWatch_.addPath(
            qt(std::filesystem::path(environment_.syncStateFile).parent_path().string()));
        connect(&syncStateWatch_, &QFileSystemWatcher::directoryChanged, this,
                &corvaneFrontEndPref::readLastSync);
    }
    // The token check waits for the service; the window is up meanwhile.
    startTokenCheck();

    // The combo's titles are filled first, in the order of intervals, so that the stored value can
    // then be selected among them.
    syncIntervalList_.clear();
    for (const Interval& interval : intervals)
        syncIntervalList_ << interval.title;
    emit syncIntervalListChanged();
    showStoredSyncInterval();
}

void corvaneFrontEndPref::locateInstallation() {
    // An empty prefPath_ stands for no installation found; agentPath and updaterForInstallation
    // test for it.
    prefPath_ = InstallLocations::winningPrefix(environment_.prefixes).value_or(std::string());
}

void corvaneFrontEndPref::ensureDatabase() {
    const std::filesystem::path file = environment_.database.path();
    std::error_code error;
    // Permissions are narrowed to the owner only when this call created the directory; an existing
    // directory keeps its own. Errors land in error and do not stop the steps that follow.
    if (std::filesystem::create_directories(file.parent_path(), error))
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, error);
    if (std::filesystem::exists(file, error))
        return;
    // Runs an update with WhenMissing::Create that changes nothing, so that the database file
    // comes into being.
    environment_.database.update([](Value&) { return true; }, WhenMissing::Create);
}

void corvaneFrontEndPref::readStartAtLogin() {
    setStartAtLogin(LoginItems(environment_.autostartFolder).contains(agentPath()));
}

void corvaneFrontEndPref::startTokenCheck() {
    // A missing or non-string token is checked as an empty string.
    const Value* token = environment_.database.read()->get(key::authToken);
    std::string stored(token != nullptr ? token->stringOr("") : "");
    setAuthorization(Authorization::Checking);
    // The token is copied into the work, so the check on the pool does not read the database.
    inBackground<TokenCheck>(
        this,
        [check = environment_.checkToken, stored = std::move(stored)] { return check(stored); },
        [this](TokenCheck answer) { tokenChecked(answer); });
}

void corvaneFrontEndPref::tokenChecked(TokenCheck answer) {
    switch (answer) {
    // The lists belong to the rejected account and are cleared. Automatic updates default to off
    // only when no choice is stored yet, and the updater follows that default.
    case TokenCheck::Rejected: {
        Log::line("auth token is invalid...resetting program values and authorizing...");
        environment_.database.update([](Value& root) { return root.dict()->erase(key::lists); },
                                     WhenMissing::Create);
        reloadListTable();
        defaultSyncInterval();
        bool defaulted = false;
        environment_.database.update(
            [&](Value& root) {
                if (root.get(key::updateAutomatically) != nullptr)
                    return false;
                root.dict()->set(std::string(key::updateAutomatically), flag::no);
                // The assignment in the return both records that a default was written and tells
                // update that root changed.
                return defaulted = true;
            },
            WhenMissing::Create);
        if (defaulted) {
            setUpdateAutomatically(false);
            if (updater_)
                updater_->setAutomaticallyChecksForUpdates(false);
        }
        setAuthorization(Authorization::Needed);
        emit authorizationNeeded();
        break;
    }
    // The stored token and lists stay as they are; only the connection is reported as missing.
    case TokenCheck::NoAnswer:
        setAuthorization(Authorization::NoConnection);
        emit connectionNeeded();
        break;
    case TokenCheck::Valid:
        Log::line("auth token is valid...commencing normal program operation...");
        defaultSyncInterval();
        setAuthorization(Authorization::Valid);
        break;
    }
}

// Stores 30 minutes only when no interval is stored; an existing value is kept, even one that
// matches none of the intervals.
void corvaneFrontEndPref::defaultSyncInterval() {
    bool defaulted = false;
    environment_.database.update(
        [&](Value& root) {
            if (root.get(key::syncInterval) != nullptr)
                return false;
            Log::line("setting default for sync interval");
            root.dict()->set(std::string(key::syncInterval), defaultInterval);
            return defaulted = true;
        },
        WhenMissing::Create);
    if (defaulted)
        setSyncValue("30 minutes");
}

void corvaneFrontEndPref::showStoredSyncInterval() {
    const Value* stored = environment_.database.read()->get(key::syncInterval);
    // A missing or non-integer value leaves the shown title as it is. A value that matches no
    // interval also changes nothing.
    std::int64_t minutes = 0;
    if (stored == nullptr || !stored->toInteger(minutes))
        return;
    for (const Interval& interval : intervals)
        if (interval.minutes == minutes)
            setSyncValue(interval.title);
}

// Rebuilds the rows from the lists dictionary, one row per dictionary entry. Entries that are not
// dictionaries are skipped, and a missing name or flag becomes an empty string. Example: a single
// entry under key "42" gives one row with list_id "42".
void corvaneFrontEndPref::reloadListTable() {
    QVariantList rows;
    const auto root = environment_.database.read();
    if (const Value* lists = root->get(key::lists); lists != nullptr && lists->isDict()) {
        for (const Member& list : *lists->dict()) {
            if (!list.value.isDict())
                continue;
            const Value* name = list.value.get(key::listName);
            const Value* sync = list.value.get(key::syncList);
            rows.append(
                QVariantMap{{"list_id", qt(list.key)},
                            {qt(key::listName), qt(name != nullptr ? name->stringOr("") : "")},
                            {qt(key::syncList), qt(sync != nullptr ? sync->stringOr("") : "")}});
        }
    }
    listArray_ = std::move(rows);
    emit listArrayChanged();
}

void corvaneFrontEndPref::syncStarted() {
    assign(this, syncing_, true, &corvaneFrontEndPref::syncingChanged);
}

void corvaneFrontEndPref::syncEnded() {
    assign(this, syncing_, false, &corvaneFrontEndPref::syncingChanged);
    // Rereads the state at the cycle's end, so the summary updates even when no directory watch is
    // set up.
    readLastSync();
}

void corvaneFrontEndPref::readLastSync() {
    if (environment_.syncStateFile.empty())
        return;
    const auto outcome = SyncState::read(environment_.syncStateFile);
    const QString text =
        outcome ? qt(SyncState::summary(*outcome, static_cast<std::int64_t>(std::time(nullptr))))
                : QString();
    // With no readable state file, the sync does not count as failed and both texts are cleared.
    lastSyncFailed_ = outcome && !outcome->firstError().empty();
    assign(this, lastSyncText_, text, &corvaneFrontEndPref::lastSyncTextChanged);
    assign(this, heldDeletionsText_,
           outcome ? qt(SyncState::heldDeletionsText(*outcome)) : QString(),
           &corvaneFrontEndPref::heldDeletionsChanged);
}

void corvaneFrontEndPref::confirmDeletionsButtonClicked() {
    const std::string program = agentPath();
    Log::line("confirming the held deletions with " + program + " --confirm-deletions");
    // The process is a child of the controller. Each path that ends it, finished or a failed
    // start, deletes it later.
    auto* confirm = new QProcess(this);
    confirm->setProgram(qt(program));
    confirm->setArguments({"--confirm-deletions"});
    confirm->setProcessChannelMode(QProcess::ForwardedChannels);
    const QPointer<corvaneFrontEndPref> self(this);
    connect(confirm, &QProcess::finished, this,
            [self, confirm, program](int code, QProcess::ExitStatus status) {
                confirm->deleteLater();
                if (!self)
                    return;
                // Rereads the state so the held-deletions row shows what the agent did. An
                // abnormal exit or a non-zero code raises the alert.
                self->readLastSync();
                if (status != QProcess::NormalExit || code != 0)
                    emit self->deletionsNotConfirmed(
                        qt(program + " --confirm-deletions did not finish: see the system log"));
            });
    connect(confirm, &QProcess::errorOccurred, this, [self, confirm, program](auto error) {
        // Only a failed start is handled here, because finished does not follow it and this path
        // must delete the process. Other errors are followed by finished.
        if (error != QProcess::FailedToStart)
            return;
        confirm->deleteLater();
        Log::line("could not run " + program +
                  " --confirm-deletions: " + confirm->errorString().toStdString());
        if (self)
            emit self->deletionsNotConfirmed(qt("corvane could not run " + program));
    });
    confirm->start();
}

void corvaneFrontEndPref::listsReceived() {
    reloadListTable();
}

void corvaneFrontEndPref::checkForUpdates() {
    // A check under way has its dialog up already.
    if (updateState_ != UpdateState::Idle)
        return;
    // Locates the installation again, so the updater follows where the program is installed now.
    locateInstallation();
    const std::shared_ptr<SUUpdater> updater = updaterForInstallation();
    if (!updater) {
        emit updateFinished("corvane cannot update itself here.",
                            "This corvane is not installed: it runs from the folder it was built "
                            "in. Install it, or build the new version the same way.");
        return;
    }
    // When the updater already has work, no second check is started.
    if (updater->busy())
        return;
    // Clears a Cancel that was pressed during an earlier check.
    checkAbandoned_ = false;
    setUpdateState(UpdateState::Checking);
    emit updateProgressed("Checking for updates…", 0, 0, true);
    updater->checkForUpdates();
}

std::shared_ptr<SUUpdater> corvaneFrontEndPref::updaterForInstallation() {
    if (prefPath_.empty())
        return nullptr;
    // Works on a copy of the environment's host, so filling in the fetcher and the callbacks
    // leaves the environment unchanged.
    UpdaterHost host = environment_.updater;
    if (!host.fetcher)
        host.fetcher = std::make_shared<CurlUpdateFetcher>();
    // Background jobs go to Qt's global pool. Main-thread jobs are queued on the application
    // object, so they run in its event loop.
    host.runInBackground = [](UpdaterHost::Job job) {
        QThreadPool::globalInstance()->start(std::move(job));
    };
    host.runOnMain = [](UpdaterHost::Job job) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job),
                                  Qt::QueuedConnection);
    };
    const QPointer<corvaneFrontEndPref> self(this);
    host.relaunch = [self](const std::string& prefix) {
        if (self)
            self->restartAgentThenPanel(prefix);
    };
    std::shared_ptr<SUUpdater> updater = SUUpdater::updaterForBundle(prefPath_, std::move(host));
    // An updater that differs from the previous one replaces it; the old one stops calling this
    // controller before the new one is attached.
    if (updater_ && updater_ != updater)
        updater_->setDelegate(nullptr);
    updater_ = updater;
    updater_->setDelegate(this);
    return updater_;
}

void corvaneFrontEndPref::setUpdateState(UpdateState state) {
    assign(this, updateState_, state, &corvaneFrontEndPref::updateStateChanged);
}

void corvaneFrontEndPref::updaterFoundUpdate(SUUpdater&, const AppcastItem& update, Reply reply) {
    // A check cancelled while the feed was being read declines what it finds, without showing it.
    if (checkAbandoned_) {
        reply(false);
        return;
    }
    updateReply_ = std::move(reply);
    offeredVersion_ = qt(update.displayVersion);
    setUpdateState(UpdateState::Offered);
    emit updateFound(offeredVersion_, qt(update.releaseNotes), qt(update.releaseNotesLink));
}

void corvaneFrontEndPref::updateAnswered(bool install) {
    // Ignores answers that arrive after the offer has gone, such as a second button click.
    if (updateState_ != UpdateState::Offered || !updateReply_)
        return;
    // The reply is cleared before it runs, so neither the destructor nor a later call can answer a
    // second time.
    const SUUpdaterDelegate::Reply reply = std::exchange(updateReply_, {});
    if (install) {
        setUpdateState(UpdateState::Installing);
        emit updateProgressed("Downloading corvane " + offeredVersion_ + "…", 0, 0, true);
    }
    reply(install);
}

void corvaneFrontEndPref::cancelUpdate() {
    switch (updateState_) {
    case UpdateState::Checking:
        // Reading the feed cannot be stopped; what it finds is not shown.
        checkAbandoned_ = true;
        break;
    case UpdateState::Offered:
        updateAnswered(false);
        break;
    case UpdateState::Installing:
        updater_->cancel();
        break;
    case UpdateState::Idle:
    case UpdateState::Restarting:
        break;
    }
}

void corvaneFrontEndPref::updaterProgress(SUUpdater&, const UpdateProgress& progress) {
    // Progress that arrives in any other state, such as after a cancel, is dropped.
    if (updateState_ != UpdateState::Installing)
        return;
    using Phase = UpdateProgress::Phase;
    const QString version = "corvane " + offeredVersion_;
    switch (progress.phase) {
    case Phase::Downloading:
        emit updateProgressed("Downloading " + version + "…", static_cast<qint64>(progress.done),
                              static_cast<qint64>(progress.total), true);
        break;
    case Phase::Verifying:
        emit updateProgressed("Checking the signature of " + version + "…", 0, 0, true);
        break;
    case Phase::Unpacking:
        emit updateProgressed("Unpacking " + version + "…", 0, 0, true);
        break;
    case Phase::Installing:
        // All or none from here on: it is short and cannot be stopped.
        emit updateProgressed("Installing " + version + "…", 0, 0, false);
        break;
    }
}

corvaneFrontEndPref::UpdateMessage corvaneFrontEndPref::updateMessage(const UpdateStatus& status) {
    using Code = UpdateStatus::Code;
    const QString text = qt(status.message);
    switch (status.code) {
    case Code::UpToDate: {
        // Example: "You're up to date: 1.2.0 is the newest" gives the detail "1.2.0 is the
        // newest". A message without that prefix is kept whole.
        static const QString upToDate = "You're up to date";
        QString detail = text;
        if (detail.startsWith(upToDate + ": "))
            detail.remove(0, upToDate.size() + 2);
        return {upToDate, detail};
    }
    case Code::PrefixNotWritable:
        return {"Update corvane with your package manager.", text};
    case Code::NotInstalled:
        return {"corvane cannot update itself here.", text};
    case Code::NoFeed:
    case Code::FeedUnreachable:
    case Code::FeedHttpError:
    case Code::NotAnAppcast:
        return {"corvane could not check for updates.", text};
    case Code::Ok:
    case Code::Installed:
    case Code::Cancelled:
    case Code::Declined:
    case Code::NoPublicKey:
    case Code::DownloadFailed:
    case Code::ShortDownload:
    case Code::WrongLength:
    case Code::BadSignature:
    case Code::UnsafeArchiveEntry:
    case Code::BadArchive:
    case Code::InstallFailed:
        break;
    }
    // Every failure code from the download to the install shares this heading, with the updater's
    // own message as the detail.
    return {"The update was not installed.", text};
}

void corvaneFrontEndPref::updaterDidFinish(SUUpdater&, const UpdateStatus& status) {
    using Code = UpdateStatus::Code;
    // On Installed the update state stays as it is; the relaunch callbacks move it on.
    if (status.code == Code::Installed) {
        Log::line(status.message);
        return; // the restart follows
    }
    setUpdateState(UpdateState::Idle);
    // The user's own choice needs no alert.
    if (status.code == Code::Declined || status.code == Code::Cancelled ||
        std::exchange(checkAbandoned_, false))
        return;
    if (status.code != Code::UpToDate)
        Log::line("update check: " + status.message);
    const UpdateMessage shown = updateMessage(status);
    emit updateFinished(shown.message, shown.informativeText);
}

void corvaneFrontEndPref::updaterWillRelaunchApplication(SUUpdater&) {
    setUpdateState(UpdateState::Restarting);
    emit updateProgressed("Restarting corvane…", 0, 0, false);
    // Stops a running agent before the relaunch, and quittingAgent_ records which process to wait
    // for. When several processes match, the last one is used.
    const std::vector<pid_t> running =
        RunningApplications(environment_.procRoot).named(environment_.agentName);
    if (running.empty())
        return; // a stopped agent stays stopped
    agentDeadline_.stop();
    setAgentState(AgentState::Stopping);
    quittingAgent_ = running.back();
    RunningApplications::terminate(running.back());
}

void corvaneFrontEndPref::restartAgentThenPanel(const std::string& prefix) {
    relaunchPrefix_ = prefix;
    // With no agent to wait for, agentRestartStep runs once and relaunches the panel straight
    // away.
    if (quittingAgent_) {
        // The new agent would find the old one's bus name taken and end at
        // once: it is opened only when the old one has gone.
        agentRestartDeadline_.setRemainingTime(environment_.agentStopTimeout);
        // Example: with a 5 s stop timeout, the poll checks about 50 times at 100 ms before
        // opening the new agent anyway.
        agentRestartPoll_.start(100);
    }
    agentRestartStep();
}

void corvaneFrontEndPref::agentRestartStep() {
    if (quittingAgent_) {
        const std::vector<pid_t> running =
            RunningApplications(environment_.procRoot).named(environment_.agentName);
        const bool processGone =
            std::find(running.begin(), running.end(), *quittingAgent_) == running.end();
        QDBusConnectionInterface* bus =
            environment_.bus.isConnected() ? environment_.bus.interface() : nullptr;
        // With no bus connection the name counts as free, so only the process decides.
        const bool nameFree =
            bus == nullptr || !bus->isServiceRegistered(AgentWatch::busName).value();
        // Keeps polling while either check fails and the deadline has not passed.
        if (!(processGone && nameFree) && !agentRestartDeadline_.hasExpired())
            return;
        if (!processGone || !nameFree)
            Log::line("the agent did not quit for the update in time; opening the new one anyway");
        agentRestartPoll_.stop();
        quittingAgent_.reset();
        setAgentState(AgentState::Starting);
        // Once the agent is opened, the agent deadline decides between Running and DidNotStart.
        if (environment_.openApplication(agentPath()))
            agentDeadline_.start(environment_.agentStartTimeout);
        else
            setAgentState(AgentState::DidNotStart);
    }
    // Reached on every path, so the panel is relaunched whether or not an agent had to be
    // restarted.
    setUpdateState(UpdateState::Idle);
    if (environment_.relaunchPanel)
        environment_.relaunchPanel(relaunchPrefix_);
}

void corvaneFrontEndPref::checkForUpdatesNow() {
    checkForUpdates();
}

void corvaneFrontEndPref::syncNowButtonClicked() {
    environment_.notifications.post(notification::SyncNow);
}

void corvaneFrontEndPref::setListSynchronised(int row, bool ticked) {
    // Rows outside the table, such as -1 from the view, are ignored.
    if (row < 0 || row >= listArray_.size())
        return;
    QVariantMap entry = listArray_[row].toMap();
    entry[qt(key::syncList)] = qt(CheckBoxValueTransformer::reverseTransformedValue(ticked));
    listArray_[row] = entry;
    emit listEntryChanged(row);
    // Every toggle writes all rows to the database through tableViewSelected.
    tableViewSelected();
}

void corvaneFrontEndPref::tableViewSelected() {
    // Rows are matched to the database by list id: two lists may share a name.
    std::vector<std::pair<std::string, std::string>> choices;
    for (const QVariant& row : listArray_) {
        const QVariantMap entry = row.toMap();
        const std::string sync = entry.value(qt(key::syncList)).toString().toStdString();
        // Rows with any other flag, such as an empty one, are not written.
        if (sync == flag::yes || sync == flag::no)
            choices.emplace_back(entry.value("list_id").toString().toStdString(), sync);
    }
    // The update reports a change only when some stored flag differs, so an unchanged table leads
    // to no write.
    environment_.database.update([&](Value& root) {
        bool changed = false;
        for (const auto& [id, sync] : choices) {
            Value* entry = mutableValueAtPath(root, {key::lists, id});
            if (entry == nullptr || !entry->isDict())
                continue; // gone since the table was read
            const Value* stored = entry->get(key::syncList);
            if (stored != nullptr && stored->stringOr("") == sync)
                continue;
            entry->dict()->set(std::string(key::syncList), sync);
            changed = true;
        }
        return changed;
    });
}

void corvaneFrontEndPref::syncIntervalValueChanged(const QString& title) {
    Log::line("resetting sync interval to: " + title.toStdString());
    std::optional<int> minutes;
    // When several intervals share a title, the last one wins. An unknown title leaves the
    // database and the title shown as they are.
    for (const Interval& interval : intervals)
        if (title == interval.title)
            minutes = interval.minutes;
    if (minutes) {
        environment_.database.update(
            [&](Value& root) {
                const Value* stored = root.get(key::syncInterval);
                std::int64_t current = 0;
                // A stored value that is not of integer type is rewritten, even when it converts
                // to the same number of minutes.
                if (stored != nullptr && stored->isInteger() && stored->toInteger(current) &&
                    current == *minutes)
                    return false;
                root.dict()->set(std::string(key::syncInterval), *minutes);
                return true;
            },
            WhenMissing::Create);
        setSyncValue(title);
    }
    // Posted on every call, whether or not the title matched an interval.
    environment_.notifications.post(notification::ProgramDataHasUpdated);
}

void corvaneFrontEndPref::startButtonClicked() {
    const std::vector<pid_t> running =
        RunningApplications(environment_.procRoot).named(environment_.agentName);
    // With no agent process, one is started and the panel waits for its bus name. Otherwise the
    // last process found is stopped, and the panel waits for it to go.
    if (running.empty()) {
        setAgentState(AgentState::Starting);
        if (!environment_.openApplication(agentPath())) {
            setAgentState(AgentState::DidNotStart);
            return;
        }
        // If the bus name has not appeared by this deadline, the start becomes DidNotStart.
        agentDeadline_.start(environment_.agentStartTimeout);
        reloadListTable();
        return;
    }
    setAgentState(AgentState::Stopping);
    RunningApplications::terminate(running.back());
    // Stopping uses the same timer; on timeout the process table decides what is shown.
    agentDeadline_.start(environment_.agentStopTimeout);
}

// Runs on each change the watch reports. Starting and Stopping move on only on the event they wait
// for, while the settled states follow the process table.
void corvaneFrontEndPref::agentChanged() {
    switch (agentState_) {
    case AgentState::Starting:
        if (agent_->nameOwned()) {
            agentDeadline_.stop();
            setAgentState(AgentState::Running);
            // Only now is the agent listening: earlier, "SyncNow" would be lost.
            environment_.notifications.post(notification::SyncNow);
            reloadListTable();
        } else if (!agent_->running()) {
            agentDeadline_.stop();
            Log::line("corvane did not start: its process ended before it was ready");
            setAgentState(AgentState::DidNotStart);
        }
        break;
    case AgentState::Stopping:
        if (!agent_->running()) {
            agentDeadline_.stop();
            setAgentState(AgentState::NotRunning);
        }
        break;
    case AgentState::DidNotStart:
        // A late start, such as one after the deadline, still shows as running.
        if (agent_->running())
            setAgentState(AgentState::Running);
        break;
    case AgentState::Running:
    case AgentState::NotRunning:
        setAgentState(agent_->running() ? AgentState::Running : AgentState::NotRunning);
        break;
    }
}

// Starting already shows the running labels and Stopping the not-running ones, so the button
// changes as soon as it is clicked.
void corvaneFrontEndPref::setAgentState(AgentState state) {
    agentState_ = state;
    switch (state) {
    case AgentState::Running:
    case AgentState::Starting:
        setLabels(runningStatus, stopButton);
        break;
    case AgentState::NotRunning:
    case AgentState::Stopping:
        setLabels(notRunningStatus, startButton);
        break;
    case AgentState::DidNotStart:
        setLabels(didNotStartStatus, startButton);
        break;
    }
    assign(this, agentRunning_, state == AgentState::Running || state == AgentState::Starting,
           &corvaneFrontEndPref::agentRunningChanged);
}

void corvaneFrontEndPref::startAtLoginCheckboxClicked() {
    LoginItems items(environment_.autostartFolder);
    // Acts on the current value of startAtLogin_. A failed add rereads the autostart folder, so
    // the checkbox shows what is there.
    if (startAtLogin_) {
        if (items.add(agentPath(), environment_.agentName) == LoginItems::Added::Failed)
            readStartAtLogin();
    } else {
        items.remove(agentPath());
    }
}

void corvaneFrontEndPref::updateAutomaticallyCheckboxClicked() {
    // Writes the flag on every click, as yes or no.
    const bool automatic = updateAutomatically_;
    environment_.database.update(
        [&](Value& root) {
            root.dict()->set(std::string(key::updateAutomatically),
                             automatic ? flag::yes : flag::no);
            return true;
        },
        WhenMissing::Create);
}

// States that need no banner give an empty string.
QString corvaneFrontEndPref::authorizationMessage() const {
    switch (authorization_) {
    case Authorization::Needed:
        return "corvane is not authorized with Remember The Milk yet: it cannot sync until you "
               "authorize it.";
    case Authorization::NoConnection:
        return "Remember The Milk could not be reached, so corvane could not check its "
               "authorization.";
    case Authorization::Requesting:
        return "Asking Remember The Milk for its authorization page…";
    case Authorization::AwaitingApproval:
        return "Waiting for you to allow corvane access on the page in your browser…";
    case Authorization::Unknown:
    case Authorization::Checking:
    case Authorization::Valid:
        break;
    }
    return {};
}

// Only the first button (1000) starts an authorization; any other answer leaves everything as it
// is.
void corvaneFrontEndPref::alertDidEnd(int returnCode) {
    if (returnCode != 1000)
        return;
    // The agent downloads them again with the new authorization.
    environment_.database.update([](Value& root) { return root.dict()->erase(key::lists); },
                                 WhenMissing::Create);
    reloadListTable();
    // Ends any earlier attempt first, so its late answers fail the flow check.
    abandonAuthorization();
    newUser_ = environment_.newAuthorization();
    // Captures the flow number at request time; the page is dropped if the user retried or gave up
    // meanwhile.
    const int flow = authorizationFlow_;
    setAuthorization(Authorization::Requesting);
    inBackground<std::optional<std::string>>(
        this, [user = newUser_] { return user->authUser(); },
        [this, flow](const std::optional<std::string>& url) {
            if (flow == authorizationFlow_)
                pageReceived(url);
        });
}

void corvaneFrontEndPref::pageReceived(const std::optional<std::string>& url) {
    if (!url) {
        // No frob: a page without one would only show the service's error.
        setAuthorization(Authorization::Needed);
        emit authorizationFailed("Remember The Milk could not be reached.",
                                 "corvane could not get an authorization page from Remember The "
                                 "Milk. Check your internet connection, then choose Retry.");
        return;
    }
    // A browser that cannot be opened is only logged, and the approval dialog still comes up.
    if (!environment_.openUrl(*url))
        Log::line("could not open the authorization page in a browser: " + *url);
    setAuthorization(Authorization::AwaitingApproval);
    emit approvalRequested();
    environment_.notifications.post(notification::SyncNow);
    reloadListTable();
    // Each period asks for the token; the limit stops the asking but keeps the dialog up.
    finishRequested_ = false;
    approvalPoll_.start(environment_.approvalPollPeriod);
    approvalPollLimit_.start(environment_.approvalPollLimit);
}

void corvaneFrontEndPref::alertDidEnd1(int returnCode) {
    // The first button finishes the authorization, and the second (1001) abandons it.
    if (returnCode == 1000) {
        // A click after the flow has ended or been abandoned does nothing.
        if (authorization_ != Authorization::AwaitingApproval)
            return;
        finishRequested_ = true;
        // An answer already on its way counts as the one asked for.
        if (!tokenRequestOut_)
            requestToken();
    } else if (returnCode == 1001) {
        abandonAuthorization();
        setAuthorization(Authorization::Needed);
        emit authorizationNeeded();
    }
}

void corvaneFrontEndPref::requestToken() {
    // Set before the work starts, so a poll tick does not start a second request meanwhile.
    tokenRequestOut_ = true;
    const int flow = authorizationFlow_;
    inBackground<AuthenticateUser::Token>(
        this, [user = newUser_] { return user->getAuthTokenWithFrob(); },
        [this, flow](const AuthenticateUser::Token& token) {
            // An answer for an abandoned flow leaves tokenRequestOut_ alone; abandonAuthorization
            // has already cleared it.
            if (flow != authorizationFlow_)
                return;
            tokenRequestOut_ = false;
            tokenAnswered(token);
        });
}

void corvaneFrontEndPref::tokenAnswered(const AuthenticateUser::Token& token) {
    using Answer = AuthenticateUser::Token::Answer;
    if (token.answer == Answer::Issued) {
        stopApprovalPolling();
        storeToken(token.token);
        return;
    }
    // An answer that is not Issued is silent while only the poll asks. Once Finish has been
    // requested, such an answer ends the flow with an alert.
    if (!finishRequested_)
        return; // not approved yet: the poll asks again
    abandonAuthorization();
    setAuthorization(Authorization::Needed);
    // NotApproved gets its own text; any other answer that is not Issued reads as unreachable.
    if (token.answer == Answer::NotApproved)
        emit authorizationFailed(
            "Remember The Milk has not given corvane access.",
            "Allow access on the page that opened in your browser before choosing Finish "
            "Authorization. Choose Retry to open a new page. Nothing was changed.");
    else
        emit authorizationFailed("Remember The Milk could not be reached.",
                                 "corvane could not fetch its authorization. Check your internet "
                                 "connection, then choose Retry. Nothing was changed.");
}

void corvaneFrontEndPref::storeToken(const std::string& token) {
    // Only the token is written here, since the lists were cleared when the flow started.
    const bool stored = environment_.database.update(
        [&](Value& root) {
            root.dict()->set(std::string(key::authToken), token);
            return true;
        },
        WhenMissing::Create);
    // On failure the authorization goes back to Needed, with an alert that offers a retry.
    if (!stored) {
        setAuthorization(Authorization::Needed);
        emit authorizationFailed("corvane could not store its authorization.",
                                 "The program database could not be written; the system log says "
                                 "why. Choose Retry to authorize again.");
        return;
    }
    Log::line("user was authenticated");
    setAuthorization(Authorization::Valid);
    emit authorizationFinished();
    // Now the agent can sync: the lists appear within seconds, not one
    // interval later.
    environment_.notifications.post(notification::SyncNow);
    reloadListTable();
}

void corvaneFrontEndPref::stopApprovalPolling() {
    approvalPoll_.stop();
    approvalPollLimit_.stop();
}

void corvaneFrontEndPref::abandonAuthorization() {
    stopApprovalPolling();
    // Raising the counter makes every answer still out for the old flow drop itself in its
    // callback.
    ++authorizationFlow_;
    tokenRequestOut_ = false;
    finishRequested_ = false;
}

} // namespace corvane
