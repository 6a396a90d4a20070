#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include "json/QVJsonNode.h"
#include <string>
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
    // A list to remove (gone at the service) or to add (new there).
    struct Change {
        enum class Kind { Remove, Add, Rename };
        Kind kind;
        std::string listId;
        std::string name; // with Add
    };
    // The deciding half, on a read of the database. A reply without lists
    // changes nothing.
    static std::vector<Change> changesFor(const std::vector<const QVJsonNode*>& replyLists,
                                          const Value& root);
    // Applies the changes to root, each only where it still holds.
    static Outcome apply(const std::vector<Change>& changes, Value& root);

  private:
    AgentContext& context_;
};

} // namespace corvane
