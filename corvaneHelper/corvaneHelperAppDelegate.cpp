/*
 * Drives the agent: once launched it reads the sync interval from the database, arms a repeating
 * sync timer and a daily update timer, and subscribes to the panel's notifications. A sync cycle
 * posts SyncStarted, hands due calendar changes to the watcher, then runs the steps in order,
 * checking for termination before each one. It ends by posting ListsReceived if no step did,
 * telling the recorder, posting SyncEnded and releasing heap memory. A settings change rereads the
 * interval and re-arms the sync timer, and restart opens the restarter before terminating.
 */
#include "corvaneHelperAppDelegate.h"

#include "AddTasksToiCal.h"
#include "CheckLocalDBForChanges.h"
#include "CreateCalendarsFromLists.h"
#include "GetLists.h"
#include "GetSettings.h"
#include "GetTasks.h"
#include "SyncRecorder.h"
#include "UpdateRTMForiCalChanges.h"
#include "database/DatabaseKeys.h"
#include "database/ProgramDatabase.h"
#include "platform/HeapRelease.h"
#include "platform/Log.h"

#include <climits>

namespace corvane {

corvaneHelperAppDelegate::corvaneHelperAppDelegate(AgentContext& context, Seams seams)
    : context_(context), seams_(std::move(seams)),
      watcher_(std::make_unique<UpdateRTMForiCalChanges>(context)), steps_(defaultSteps()) {}

corvaneHelperAppDelegate::~corvaneHelperAppDelegate() = default;

// Each step captures this and builds its worker objects fresh on every run, so nothing carries
// over in them from one cycle to the next.
std::vector<corvaneHelperAppDelegate::Step> corvaneHelperAppDelegate::defaultSteps() {
    // The order is binding: pending calendar changes go up before the
    // download, whose deletion check would otherwise drop unsent new tasks.
    return {
        {"upload", [this] { CheckLocalDBForChanges(context_).checkLocalDBForChanges(); }},
        {"lists", [this] { GetLists(context_).getAllLists(); }},
        {"tasks",
         [this] {
             // The account's time zone is fetched just before the task download that follows it.
             GetSettings(context_).getTimeZone();
             GetTasks(context_).getAllTasks();
         }},
        {"ListsReceived", [this] { seams_.notifications.post(notification::ListsReceived); }},
        {"calendars",
         [this] {
             CreateCalendarsFromLists calendars(context_);
             calendars.createCalendarsForLists();
             calendars.storeUIDForCalendars();
         }},
        {"export",
         [this] {
             AddTasksToiCal export_(context_);
             export_.createTasksIniCal();
             export_.removeTasksFromiCalWhenDeleted();
         }},
    };
}

// Returns seconds, not minutes: a sync_interval of 15 gives 900. A missing key quietly gives the
// default of 1800 seconds, while an unusable value is also logged.
int corvaneHelperAppDelegate::readSyncTime() const {
    std::shared_ptr<const Value> root = context_.database.read();
    std::int64_t minutes = 0;
    const Value* interval = root->get(key::syncInterval);
    if (interval == nullptr)
        return defaultSyncTime;
    // The cap keeps minutes times 60 000 within int: with a 32-bit int, 35791 minutes passes and
    // 35792 falls back to the default.
    if (!interval->toInteger(minutes) || minutes <= 0 || minutes > INT_MAX / 60 / 1000) {
        Log::line("ignoring unusable sync_interval in the program database; syncing every " +
                  std::to_string(defaultSyncTime / 60) + " minutes");
        return defaultSyncTime;
    }
    return static_cast<int>(minutes * 60);
}

void corvaneHelperAppDelegate::armSyncTimer() {
    timer_ = seams_.scheduler.scheduleRepeating(std::chrono::seconds(syncTime_),
                                                [this] { startSync(); });
}

// syncTime_ must be read before armSyncTimer uses it.
void corvaneHelperAppDelegate::applicationDidFinishLaunching() {
    syncTime_ = readSyncTime();
    armSyncTimer();
    updateTimer_ = seams_.scheduler.scheduleRepeating(std::chrono::seconds(updateCheckPeriod),
                                                      [this] { updateProgram(); });
    seams_.notifications.subscribe(notification::ProgramDataHasUpdated,
                                   [this] { programInfoHasUpdated(); });
    seams_.notifications.subscribe(notification::SyncNow, [this] { startSync(); });
}

void corvaneHelperAppDelegate::calendarChanged(const TaskChanges& changes) {
    // Empty changes never reach the watcher, and the recorder hears only when the watcher reports
    // a change.
    if (!changes.empty() && watcher_->tasksChanged(changes) && seams_.recorder)
        seams_.recorder->heldDeletionsChanged();
}

void corvaneHelperAppDelegate::startSync() {
    seams_.notifications.post(notification::SyncStarted);
    if (seams_.recorder)
        seams_.recorder->cycleStarted();
    // Taken before the steps, so that the upload step finds these changes already pending.
    if (seams_.calendarChanges)
        calendarChanged(seams_.calendarChanges());
    bool listsReceivedPosted = false;
    for (const Step& step : steps_) {
        // Checked before each step, so a step in progress always runs to its end.
        if (seams_.terminationRequested()) {
            Log::line("quitting: the sync cycle stops before its " + std::string(step.name) +
                      " step");
            break;
        }
        // Names are compared as strings because name is a const char*. The ListsReceived step only
        // posts and is not recorded as a step.
        if (seams_.recorder && std::string_view(step.name) != notification::ListsReceived)
            seams_.recorder->stepStarted(step.name);
        step.run();
        if (std::string_view(step.name) == notification::ListsReceived)
            listsReceivedPosted = true;
    }
    // The panel's spinner waits for both, whatever happened in the cycle.
    if (!listsReceivedPosted)
        seams_.notifications.post(notification::ListsReceived);
    // Recorded before "SyncEnded", so that the panel reads this cycle.
    if (seams_.recorder)
        seams_.recorder->cycleEnded();
    seams_.notifications.post(notification::SyncEnded);
    // Runs after SyncEnded, so the panel is not kept waiting.
    HeapRelease::afterCycle();
}

void corvaneHelperAppDelegate::programInfoHasUpdated() {
    Log::line("resetting timer interval");
    syncTime_ = readSyncTime();
    if (timer_)
        timer_->invalidate();
    armSyncTimer();
}

void corvaneHelperAppDelegate::updateProgram() {
    seams_.checkForUpdate();
}

std::string corvaneHelperAppDelegate::restarterPath(const InstallPrefixes& prefixes) {
    // The user's restarter when neither installation exists: opening it fails
    // and says where it looked.
    return InstallLocations::restarterPath(
        InstallLocations::winningPrefix(prefixes).value_or(prefixes.user));
}

void corvaneHelperAppDelegate::restart() {
    const std::string path = restarterPath(seams_.prefixes);
    Log::line("restarting: " + path + " starts the agent again in two seconds");
    if (!seams_.openApplication(path))
        Log::line("could not start the restarter at " + path +
                  "; the agent stops and stays stopped until started again");
    // Terminates even when the restarter could not be opened.
    seams_.terminate();
}

} // namespace corvane
