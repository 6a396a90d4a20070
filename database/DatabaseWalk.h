#pragma once

// The way from the database's root to its lists and their task records,
// written once. Entries of the wrong type (a list that is not a dictionary,
// "tasks" that is not one) are passed over, as if absent.

#include "DatabaseKeys.h"
#include "platform/Value.h"

#include <string_view>

namespace corvane {

// The string under key, or "" when it is absent or not a string.
std::string_view field(const Value& record, std::string_view key);

// The "lists" dictionary of the root; null when there is none.
const Dict* listsIn(const Value& root);
Dict* listsIn(Value& root);
// The "tasks" dictionary of a list record; null when there is none.
const Dict* tasksIn(const Value& list);
Dict* tasksIn(Value& list);

// The list record under lists/listId, the task dictionary of that list, and
// the task record under its key: each null when absent or not a dictionary.
Value* listAt(Value& root, std::string_view listId);
const Value* listAt(const Value& root, std::string_view listId);
Dict* tasksAt(Value& root, std::string_view listId);
Value* taskAt(Value& root, std::string_view listId, std::string_view taskKey);
const Value* taskAt(const Value& root, std::string_view listId, std::string_view taskKey);

// visit(list) for every member of "lists"; Root is Value or const Value.
template <typename Root, typename Visit> void forEachList(Root& root, Visit&& visit) {
    if (auto* lists = listsIn(root))
        for (auto& list : *lists)
            visit(list);
}

// visit(list, task) for every task record of every list. visit may change a
// record but not add or remove one in the list it walks.
template <typename Root, typename Visit> void forEachTask(Root& root, Visit&& visit) {
    forEachList(root, [&](auto& list) {
        if (auto* tasks = tasksIn(list.value))
            for (auto& task : *tasks)
                visit(list, task);
    });
}

} // namespace corvane
