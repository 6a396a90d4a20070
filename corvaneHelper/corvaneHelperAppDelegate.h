#pragma once

#include "AgentContext.h"
#include "platform/InstallLocations.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/calendar/CalTask.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

class SyncRecorder;
class UpdateRTMForiCalChanges;

// The agent's control logic: subscriptions, the two timers and the sync
// cycle. Knows no event loop; the loop, the bus and the clock come in
// through the seams it is given.
class corvaneHelperAppDelegate {
  public:
    static constexpr int defaultSyncTime = 1800;
    static constexpr int updateCheckPeriod = 86400;

    struct Step {
        const char* name;
        std::function<void()> run;
    };

    struct Seams {
        NotificationCenter& notifications;
        Scheduler& scheduler;
        InstallPrefixes prefixes;
        std::function<bool(const std::string& path)> openApplication;
        std::function<void()> terminate;
        // Polled between the steps of a cycle: a termination request ends the
        // cycle after the step in progress.
        std::function<bool()> terminationRequested = [] { return false; };
        // Asked first in every cycle: the calendar changes other programs
        // made moments ago, handed to the watcher so that the cycle sees them
        // as pending.
        std::function<TaskChanges()> calendarChanges = [] { return TaskChanges{}; };
        // Told of each cycle and step, to record how the cycle went.
        SyncRecorder* recorder = nullptr;
        // The daily update check (DailyUpdateCheck in the program); it asks
        // the user without waiting for the answer.
        std::function<void()> checkForUpdate = [] {};
    };

    corvaneHelperAppDelegate(AgentContext& context, Seams seams);
    ~corvaneHelperAppDelegate();

    void updateProgram();
    void restart();
    void programInfoHasUpdated();
    void startSync();
    // Subscribes to the panel's notifications last, once everything they
    // reach is in place.
    void applicationDidFinishLaunching();
    // Calendar changes made by other programs, for the watcher.
    void calendarChanged(const TaskChanges& changes);

    int syncTime() const { return syncTime_; }
    UpdateRTMForiCalChanges* watcher() const { return watcher_.get(); }
    // Tests replace the five operations to watch the order and the timing.
    void setStepsForTesting(std::vector<Step> steps) { steps_ = std::move(steps); }

    static std::string restarterPath(const InstallPrefixes& prefixes);

  private:
    int readSyncTime() const;
    void armSyncTimer();
    std::vector<Step> defaultSteps();

    AgentContext& context_;
    Seams seams_;
    int syncTime_ = defaultSyncTime;
    std::unique_ptr<RepeatingTimer> timer_;
    std::unique_ptr<RepeatingTimer> updateTimer_;
    std::unique_ptr<UpdateRTMForiCalChanges> watcher_;
    std::vector<Step> steps_;
};

} // namespace corvane
