#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include <ctime>
#include <optional>
#include <string>

namespace corvane {

// Shows the database's tasks in the lists' calendars: a calendar task for
// every record without one, the one it has rewritten in place when the
// service changed it, and away with the calendar tasks of series gone at the
// service. A calendar task corvane did not make is uploaded, never removed.
class AddTasksToiCal {
  public:
    explicit AddTasksToiCal(AgentContext& context) : context_(context) {}
    void createTasksIniCal();
    void removeTasksFromiCalWhenDeleted();

    static std::optional<std::time_t> completedDateFor(std::string_view serviceText);

    // How many new calendar tasks share the first locked database write of
    // their UIDs; each later batch is twice the one before, so a large
    // export writes the whole database a handful of times, not once per
    // thousand tasks.
    static constexpr std::size_t uidBatchSize = 1000;

  private:
    AgentContext& context_;
};

} // namespace corvane
