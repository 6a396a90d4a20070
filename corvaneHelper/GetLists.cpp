#include "GetLists.h"

#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "service/RtmService.h"
#include "service/ServiceReply.h"

#include <set>

namespace corvane {

namespace {

std::set<std::string, std::less<>> replyIds(const std::vector<const QVJsonNode*>& replyLists) {
    std::set<std::string, std::less<>> ids;
    for (const QVJsonNode* list : replyLists) {
        const QVJsonNode* id = list->get("id");
        if (id != nullptr && id->isString() && !id->stringOr("").empty())
            ids.emplace(id->stringOr(""));
    }
    return ids;
}

} // namespace

bool GetLists::wouldChange(const std::vector<const QVJsonNode*>& replyLists, const Value& root) {
    const auto ids = replyIds(replyLists);
    if (ids.empty())
        return false;
    const Value* lists = root.get("lists");
    if (lists == nullptr || !lists->isDict() || lists->dict()->size() != ids.size())
        return true;
    for (const Member& m : *lists->dict())
        if (ids.count(m.key) == 0)
            return true;
    return false;
}

GetLists::Outcome GetLists::applyLists(const std::vector<const QVJsonNode*>& replyLists,
                                       Value& root) {
    Outcome outcome;
    const auto ids = replyIds(replyLists);
    if (ids.empty())
        return outcome;

    Dict* rootDict = root.dict();
    Value* lists = rootDict->find("lists");
    if (lists == nullptr || !lists->isDict())
        lists = &rootDict->set("lists", Dict{});
    Dict& listDict = *lists->dict();

    std::vector<std::string> gone;
    for (const Member& m : listDict)
        if (ids.count(m.key) == 0)
            gone.push_back(m.key);
    for (const std::string& key : gone)
        listDict.erase(key);
    outcome.removed = static_cast<int>(gone.size());

    for (const QVJsonNode* list : replyLists) {
        const std::string id = ServiceReply::text(*list, "id");
        if (id.empty() || listDict.contains(id))
            continue;
        listDict.set(id, Dict{{"list_name", ServiceReply::text(*list, "name")},
                              {"sync_list", "YES"},
                              {"tasks", Dict{}}});
        ++outcome.added;
    }
    return outcome;
}

void GetLists::getAllLists() {
    const RtmReply reply =
        context_.service.send(ServiceRequest::getLists(context_.service.authToken()));
    if (!reply.transferred()) {
        Log::line("Error getting lists from RTM...");
        return;
    }
    Log::line("Succeeded getting lists!");
    const std::vector<const QVJsonNode*> lists = ServiceReply::items(reply.at("rsp.lists.list"));
    // The usual case, the same lists as last time, costs no locked rewrite.
    if (lists.empty() || !wouldChange(lists, *context_.database.read()))
        return;
    Outcome outcome;
    context_.database.update([&](Value& root) {
        outcome = applyLists(lists, root);
        return outcome.removed > 0 || outcome.added > 0;
    });
    if (outcome.added > 0)
        Log::line("new lists found in RTM...adding to program database");
}

} // namespace corvane
