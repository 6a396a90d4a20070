/*
 * Walks the nested dictionaries from the root to lists, a list record, its tasks and a task
 * record, and returns null at the first step that is absent or of the wrong type. Two templates
 * hold each step once for both the const and the non-const overloads.
 */
#include "DatabaseWalk.h"

namespace corvane {

namespace {

// Deducing the pointer type lets one body serve both const and non-const parents.
template <typename V> auto* dictUnder(V& parent, std::string_view key) {
    auto* value = parent.get(key);
    return value != nullptr ? value->dict() : nullptr;
}

// The dictionary under key in parent, or null.
template <typename D> auto* dictEntry(D* parent, std::string_view key) {
    // The member entry itself is returned, not its dictionary, so listAt and taskAt hand back the
    // record Value.
    auto* entry = parent != nullptr ? parent->find(key) : nullptr;
    return entry != nullptr && entry->isDict() ? entry : nullptr;
}

} // namespace

std::string_view field(const Value& record, std::string_view key) {
    const Value* value = record.get(key);
    return value != nullptr ? value->stringOr("") : std::string_view();
}

const Dict* listsIn(const Value& root) {
    return dictUnder(root, key::lists);
}

Dict* listsIn(Value& root) {
    return dictUnder(root, key::lists);
}

const Dict* tasksIn(const Value& list) {
    return dictUnder(list, key::tasks);
}

Dict* tasksIn(Value& list) {
    return dictUnder(list, key::tasks);
}

Value* listAt(Value& root, std::string_view listId) {
    return dictEntry(listsIn(root), listId);
}

const Value* listAt(const Value& root, std::string_view listId) {
    return dictEntry(listsIn(root), listId);
}

Dict* tasksAt(Value& root, std::string_view listId) {
    Value* list = listAt(root, listId);
    return list != nullptr ? tasksIn(*list) : nullptr;
}

Value* taskAt(Value& root, std::string_view listId, std::string_view taskKey) {
    return dictEntry(tasksAt(root, listId), taskKey);
}

const Value* taskAt(const Value& root, std::string_view listId, std::string_view taskKey) {
    const Value* list = listAt(root, listId);
    // The const overload walks the list itself, because tasksAt has only a non-const form.
    return list != nullptr ? dictEntry(tasksIn(*list), taskKey) : nullptr;
}

} // namespace corvane
