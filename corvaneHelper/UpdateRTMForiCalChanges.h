#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include <string>
#include <vector>

namespace corvane {

struct CalTask;
struct TaskChanges;

// Records calendar changes made by other programs as pending changes in the
// program database; the next sync cycle uploads them. One lives for the
// whole life of the agent.
class UpdateRTMForiCalChanges {
  public:
    explicit UpdateRTMForiCalChanges(AgentContext& context) : context_(context) {}
    // True when a deletion the guard held was dropped, its task back.
    bool tasksChanged(const TaskChanges& changes);

    // A new record for a task made in the calendar, waiting to be added.
    static Value calendarMadeEntry(const CalTask& task);

  private:
    void tasksDeleted(const std::vector<std::string>& uids);
    void tasksUpdated(const std::vector<std::string>& uids);
    bool tasksInserted(const std::vector<std::string>& uids);
    bool deletionsTakenBack(const std::vector<std::string>& uids);
    void copiesMadeBefore(const std::vector<std::string>& listIds);

    AgentContext& context_;
};

} // namespace corvane
