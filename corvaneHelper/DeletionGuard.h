#pragma once

#include "database/DatabaseKeys.h"
#include "database/SyncState.h"
#include "platform/Value.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ProgramDatabase;

// Holds deletions at the service that look like a calendar emptied by
// accident (a sync tool, a restored backup, a script gone wrong) rather than
// by hand: when one cycle would delete all the tasks of a list, or ten or
// more and at least a quarter of it. Held deletions go only once the user
// confirms them (corvaneHelper --confirm-deletions); when their tasks come
// back in the calendar, the deletions are dropped.
class DeletionGuard {
  public:
    static constexpr std::string_view heldKey = key::deleteHeld;
    static constexpr std::string_view confirmedKey = key::deleteConfirmed;

    // One list's deletions waiting to go, against its tasks at the service.
    struct ListDeletions {
        std::string listId;
        std::string listName;
        int deletions = 0; // not yet confirmed
        int tasks = 0;     // records the service has (a task series id)
    };
    static std::vector<ListDeletions> count(const Value& root);
    static bool trips(const ListDeletions& list);

    // The deciding half: the lists whose unconfirmed deletions are held.
    static std::set<std::string> heldLists(const Value& root);
    // Marks the held records, with one log line when any is newly held;
    // returns the lists held.
    static std::set<std::string> holdMassDeletions(ProgramDatabase& database);
    // Whether the upload may send this "DELETE" record of that list.
    static bool maySend(const Value& record, const std::string& listId,
                        const std::set<std::string>& held);

    // The held deletions that wait for the user, per list, as the state
    // file shows them.
    static std::vector<SyncOutcome::HeldDeletions> waiting(const Value& root);

    // corvaneHelper --confirm-deletions: every held deletion may go; returns
    // how many.
    static int confirmAll(ProgramDatabase& database);
    // The record's task is back in the calendar: a held deletion is dropped
    // and the record is in step again (or its completion still to send).
    // False when the record holds no held deletion.
    static bool dropHeldDeletion(Dict& record);
};

} // namespace corvane
