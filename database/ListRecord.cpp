#include "ListRecord.h"

#include "DatabaseWalk.h"

namespace corvane {

const std::string* ListRecord::name() const {
    const Value* name = record_.get(key::listName);
    return name != nullptr ? name->string() : nullptr;
}

bool ListRecord::isSynced() const {
    return field(record_, key::syncList) != flag::no;
}

std::string_view ListRecord::calendarUid() const {
    return field(record_, key::listUid);
}

const Dict* ListRecord::tasks() const {
    return tasksIn(record_);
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
