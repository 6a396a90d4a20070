#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct CalTask;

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
    // The calendar tasks records hold, by their place in the store's picture
    // (sorted), as createTasksIniCal found them: removeTasksFromiCalWhenDeleted
    // right after it takes them as long as neither the database nor the store
    // has changed since, and spares a second lookup of every record's task.
    struct HeldTasks {
        std::shared_ptr<const Value> root;
        std::uint64_t storeChanges = 0;
        std::vector<const CalTask*> tasks;
    };

    AgentContext& context_;
    std::optional<HeldTasks> held_;
};

} // namespace corvane
