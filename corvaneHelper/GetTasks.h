#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include "json/QVJsonNode.h"
#include <ctime>
#include <vector>

namespace corvane {

// Fetches every task of every list and merges it into the database: new
// tasks are added, changed ones rewritten, tasks gone at the service removed.
class GetTasks {
  public:
    explicit GetTasks(AgentContext& context) : context_(context) {}
    void getAllTasks();

    struct Outcome {
        int stored = 0;
        int removed = 0;
    };
    // The deciding half. replyLists is the reply's "list" array; when
    // listsPresent is false the reply held none and nothing is removed.
    static Outcome merge(const std::vector<const QVJsonNode*>& replyLists, bool listsPresent,
                         Value& root, std::time_t now);
    // Whether merge() would store or remove anything, decided without
    // changing root.
    static bool wouldChange(const std::vector<const QVJsonNode*>& replyLists, bool listsPresent,
                            const Value& root, std::time_t now);
    // The six-key record of a task series (its first task counts).
    static Value recordFor(const QVJsonNode& series, const QVJsonNode& firstTask);

  private:
    AgentContext& context_;
};

} // namespace corvane
