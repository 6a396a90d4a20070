#pragma once

#include "RtmReply.h"

#include <string>

namespace corvane {

// Whether a download's reply can be trusted as a whole. The downloads decide
// what to remove from what the reply lacks, so a reply that is not a valid
// answer (a failure, an error page, a list of the wrong shape) must change
// nothing at all; these checks run before anything is read from it.
//
// Each returns why the reply is refused, or "" when it is sound.
class ReplyShape {
  public:
    // HTTP 2xx, a JSON body, and "rsp"."stat" "ok".
    static std::string answerProblem(const RtmReply& reply);
    // rtm.lists.getList: "lists"."list", one object or an array of them,
    // each with a string "id" and "name".
    static std::string listsProblem(const RtmReply& reply);
    // rtm.tasks.getList: "tasks" with "list" absent (no lists), one object or
    // an array of them; each list a string "id" and its "taskseries" (absent,
    // one or many), each series a string "id", "name" and "modified", tags
    // as the service folds them, and at least one "task" with a string "id".
    static std::string taskListProblem(const RtmReply& reply);
};

} // namespace corvane
