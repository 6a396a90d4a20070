/*
 * Mirrors the service's lists in the database's lists dict. getAllLists fetches them, refuses a
 * reply whose shape is wrong, derives Remove, Rename and Add changes from the reply against a read
 * snapshot with changesFor, and hands them to the database's applyChanges with applyChange as the
 * step for each. apply runs the same step over a root it is given. applyChange rechecks each
 * change against the root it works on and returns false when the change no longer applies.
 */
#include "GetLists.h"

#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "service/ReplyShape.h"
#include "service/RtmService.h"
#include "service/ServiceReply.h"

#include <set>

namespace corvane {

namespace {

bool applyChange(Value& root, const GetLists::Change& change, GetLists::Outcome& outcome) {
    Dict* lists = listsIn(root);
    if (change.kind == GetLists::Change::Kind::Remove) {
        // Removing a list that is not there is no change and is not counted.
        if (lists == nullptr || !lists->erase(change.listId))
            return false;
        ++outcome.removed;
        return true;
    }
    if (change.kind == GetLists::Change::Kind::Rename) {
        // The calendar's title follows the name (see the calendar step).
        Value* list = lists != nullptr ? lists->find(change.listId) : nullptr;
        // A rename is skipped when the list is gone, is not a dict, or already has that name;
        // renames are not counted in outcome.
        if (list == nullptr || !list->isDict() || field(*list, key::listName) == change.name)
            return false;
        list->dict()->set(std::string(key::listName), change.name);
        return true;
    }
    // An Add creates the lists dict when the root has none; an id already present keeps its record
    // untouched.
    if (lists == nullptr)
        lists = root.dict()->set(std::string(key::lists), Dict{}).dict();
    if (lists->contains(change.listId))
        return false;
    lists->set(change.listId, ListRecord::make(change.name));
    ++outcome.added;
    return true;
}

} // namespace

std::vector<GetLists::Change> GetLists::changesFor(const std::vector<const QVJsonNode*>& replyLists,
                                                   const Value& root) {
    std::vector<Change> changes;
    std::set<std::string, std::less<>> ids;
    for (const QVJsonNode* list : replyLists) {
        const QVJsonNode* id = list->get("id");
        // Only ids that are non-empty strings enter the set that keeps a known list from being
        // removed.
        if (id != nullptr && id->isString() && !id->stringOr("").empty())
            ids.emplace(id->stringOr(""));
    }
    if (ids.empty())
        return changes; // a reply without lists says nothing about ours
    const Dict* lists = listsIn(root);
    // Every known list whose id is absent from the reply is removed, together with everything its
    // record holds.
    if (lists != nullptr)
        for (const Member& m : *lists)
            if (ids.count(m.key) == 0)
                changes.push_back({Change::Kind::Remove, m.key, {}});
    std::set<std::string, std::less<>> added;
    for (const QVJsonNode* list : replyLists) {
        std::string id = ServiceReply::text(*list, "id");
        // Duplicate ids in the reply are handled once, and the first entry's name is the one used.
        if (id.empty() || !added.insert(id).second)
            continue;
        if (const Value* known = lists != nullptr ? lists->find(id) : nullptr) {
            std::string name = ServiceReply::text(*list, "name");
            // An empty name at the service never renames a known list.
            if (known->isDict() && !name.empty() && field(*known, key::listName) != name)
                changes.push_back({Change::Kind::Rename, std::move(id), std::move(name)});
            continue;
        }
        // A new list gets an empty name when the reply gives none.
        changes.push_back({Change::Kind::Add, std::move(id), ServiceReply::text(*list, "name")});
    }
    return changes;
}

GetLists::Outcome GetLists::apply(const std::vector<Change>& changes, Value& root) {
    Outcome outcome;
    // Whether each change took is ignored here; only the additions and removals counted in outcome
    // are returned.
    for (const Change& change : changes)
        applyChange(root, change, outcome);
    return outcome;
}

void GetLists::getAllLists() {
    const RtmReply reply =
        context_.service.send(ServiceRequest::getLists(context_.service.authToken()));
    // No transfer: nothing is read and the database is not touched.
    if (!reply.transferred()) {
        Log::line("Error getting lists from RTM...");
        return;
    }
    // Lists the reply lacks are removed: a reply that is not a valid answer
    // must not be read at all.
    if (const std::string problem = ReplyShape::listsProblem(reply); !problem.empty()) {
        Log::line("the list reply from RTM is refused (" + problem + "); nothing changes");
        return;
    }
    Log::line("Succeeded getting lists!");
    const std::vector<const QVJsonNode*> lists = ServiceReply::items(reply.at("rsp.lists.list"));
    // The usual case, the same lists as last time, costs no locked rewrite.
    Outcome outcome;
    // changesFor works on a snapshot, and applyChange rechecks each change against the root it is
    // given, so a list added or removed meanwhile is neither added twice nor removed again.
    context_.database.applyChanges(
        changesFor(lists, *context_.database.read()),
        [&](Value& root, const Change& change) { return applyChange(root, change, outcome); });
    // Only additions are logged; removals and renames pass without a line.
    if (outcome.added > 0)
        Log::line("new lists found in RTM...adding to program database");
}

} // namespace corvane
