/*
 * Reads a list record's fields through a const view, and edits a record's dictionary through
 * static helpers. The helpers keep a list of calendar task uids whose records were removed.
 * noteGoneTask adds a uid unless it is already there, goneTaskUids reads the non-empty strings
 * back, and forgetGoneTasks drops those the export removed, erasing the key once the list is
 * empty.
 */
#include "ListRecord.h"

#include "DatabaseWalk.h"

#include <algorithm>

namespace corvane {

const std::string* ListRecord::name() const {
    const Value* name = record_.get(key::listName);
    return name != nullptr ? name->string() : nullptr;
}

bool ListRecord::isSynced() const {
    // Any value but flag::no, an absent key included, counts as synced.
    return field(record_, key::syncList) != flag::no;
}

std::string_view ListRecord::calendarUid() const {
    return field(record_, key::listUid);
}

const Dict* ListRecord::tasks() const {
    return tasksIn(record_);
}

std::vector<std::string_view> ListRecord::goneTaskUids() const {
    std::vector<std::string_view> uids;
    // Non-string and empty entries are skipped; the views point into the record and last only as
    // long as it does.
    if (const Value* gone = record_.get(key::goneTaskUids); gone != nullptr && gone->isArray())
        for (const Value& uid : *gone->array())
            if (uid.isString() && !uid.string()->empty())
                uids.push_back(*uid.string());
    return uids;
}

void ListRecord::noteGoneTask(Dict& record, const std::string& taskUid) {
    if (taskUid.empty())
        return;
    Value* gone = record.find(key::goneTaskUids);
    // A missing or non-array entry is replaced by an empty array before the append.
    if (gone == nullptr || !gone->isArray())
        gone = &record.set(std::string(key::goneTaskUids), Array{});
    // A linear scan keeps each uid at most once.
    for (const Value& uid : *gone->array())
        if (uid.stringOr("") == taskUid)
            return;
    gone->array()->emplace_back(taskUid);
}

bool ListRecord::forgetGoneTasks(Dict& record, const std::vector<std::string>& taskUids) {
    Value* gone = record.find(key::goneTaskUids);
    if (gone == nullptr || !gone->isArray())
        return false;
    Array& uids = *gone->array();
    const std::size_t before = uids.size();
    std::erase_if(uids, [&](const Value& uid) {
        return std::find(taskUids.begin(), taskUids.end(), uid.stringOr("")) != taskUids.end();
    });
    if (uids.empty())
        record.erase(key::goneTaskUids);
    // True also when the array was already empty and its key was just erased: forgetting anything
    // from [] removes nothing but still returns true, since the record changed.
    return uids.size() != before || uids.empty();
}

Value ListRecord::make(std::string name) {
    return Dict{{std::string(key::listName), std::move(name)},
                {std::string(key::syncList), flag::yes},
                {std::string(key::tasks), Dict{}}};
}

void ListRecord::setSynced(Dict& record, bool synced) {
    record.set(std::string(key::syncList), synced ? flag::yes : flag::no);
}

} // namespace corvane
