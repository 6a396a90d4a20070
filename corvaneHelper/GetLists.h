#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include "json/QVJsonNode.h"
#include <vector>

namespace corvane {

// Brings the database's lists in line with the service's: new lists are
// added, marked for sync; lists gone at the service are removed.
class GetLists {
  public:
    explicit GetLists(AgentContext& context) : context_(context) {}
    void getAllLists();

    struct Outcome {
        int removed = 0;
        int added = 0;
    };
    // The deciding half: applies the reply's lists to a database root.
    // An empty replyLists changes nothing.
    static Outcome applyLists(const std::vector<const QVJsonNode*>& replyLists, Value& root);
    // Whether applyLists would change root: a list added or removed.
    static bool wouldChange(const std::vector<const QVJsonNode*>& replyLists, const Value& root);

  private:
    AgentContext& context_;
};

} // namespace corvane
