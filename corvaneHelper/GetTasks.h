#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include "json/QVJsonNode.h"
#include <cstdint>
#include <ctime>
#include <string>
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

    // A series of the reply to write over what is stored.
    struct Store {
        const QVJsonNode* series; // lives as long as the reply
        const QVJsonNode* task;   // one of its tasks
        std::string taskId;
        // The list whose record it is, when the service shows it in another
        // one: moved at the service, or a move made in the calendar still
        // waiting to go up.
        std::string recordList{};
    };
    // What the download changes in one list.
    struct ListChanges {
        std::string listId;
        std::vector<Store> stores;
        std::vector<std::string> sentMarks; // records whose sent mark goes
        // Records moved in the calendar that the service shows in their
        // new list already.
        std::vector<std::string> settledMoves;
        std::vector<std::string> removals; // records gone at the service
        // Completed repeating tasks whose calendar copy for the next
        // occurrence waits for the service's next occurrence.
        std::vector<std::string> nextOccurrences;
        std::time_t now = 0;       // the clock and the interval that
        std::int64_t interval = 0; // judged "recently modified"
    };

    // The deciding half, on a read of the database. replyLists is the
    // reply's "list" array; when listsPresent is false the reply held none
    // and nothing is removed. Empty when the download changes nothing.
    static std::vector<ListChanges> changesFor(const std::vector<const QVJsonNode*>& replyLists,
                                               bool listsPresent, const Value& root,
                                               std::time_t now);
    // Applies one list's changes to root, each re-checked there first.
    static Outcome apply(const ListChanges& changes, Value& root);
    // Both halves on one root.
    static Outcome merge(const std::vector<const QVJsonNode*>& replyLists, bool listsPresent,
                         Value& root, std::time_t now);
    // The record of one task of a series; each task of a repeating series
    // (its completed occurrences and the next) has a record of its own.
    static Value recordFor(const QVJsonNode& series, const QVJsonNode& firstTask);

  private:
    AgentContext& context_;
};

} // namespace corvane
