#pragma once

#include "AgentContext.h"
#include "DueDate.h"
#include "UploadRecords.h"
#include "database/PendingChange.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Changes a task at the service in place for what its "EDIT" record lists:
// rtm.tasks.setName, setTags, setDueDate, setPriority, complete or
// uncomplete, one
// request each, so the series keeps its notes and history.
class EditTaskInRTM {
  public:
    // The outcomes go to records.
    EditTaskInRTM(AgentContext& context, UploadRecords& records)
        : context_(context), records_(records) {}
    // Sends the listed changes in a fixed order, completion last; stops at
    // the first one not answered with success, which waits for the next sync.
    void editTask(const PendingChange& change);

    // The due to send for a record's due text ("" for none): a day as a
    // date without a time, any other as its instant. hasDueTime is the
    // record's; without it (an earlier agent's record) a due at local
    // midnight is taken as a day. nullopt when the text is no date.
    static std::optional<ServiceDue> dueToSend(std::string_view recordDue,
                                               std::optional<bool> hasDueTime);

  private:
    bool send(const PendingChange& change, std::string_view word);
    // The word went: its mark goes unless the calendar changed that field
    // again meanwhile; completed is the service's completion time, if any.
    void settle(const PendingChange& change, std::string_view word, const std::string& completed);
    AgentContext& context_;
    UploadRecords& records_;
};

} // namespace corvane
