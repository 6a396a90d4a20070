#pragma once

#include "AgentContext.h"
#include "UploadRecords.h"
#include "database/PendingChange.h"

#include <cstddef>
#include <optional>
#include <string>

namespace corvane {

// Adds a task made in the calendar to the service.
class AddTaskToRTM {
  public:
    // Far above any real task's name; the request of a longer one would be
    // refused by the service's front end, or not be built at all.
    static constexpr std::size_t maxNameBytes = 2000;

    // The outcomes go to records; the mark made before sending is written
    // at once.
    AddTaskToRTM(AgentContext& context, UploadRecords& records)
        : context_(context), records_(records) {}
    // The record as the add leaves it, under its new key (the service's
    // task id); nullopt when the service did not (knowingly) make the task.
    std::optional<PendingChange> addTask(const PendingChange& change);
    // Whether the change's name is too long to send. The first time for a
    // name it logs a line and marks the record, so that it is not tried, nor
    // logged, again at every sync; an edited name is looked at afresh.
    bool nameTooLong(const PendingChange& change);

  private:
    AgentContext& context_;
    UploadRecords& records_;
};

} // namespace corvane
