/*
 * Builds reply trees in the service's JSON shape from the simulated account. The entity builders
 * (list, task, note, series) make member objects, and fold, member and tags apply the one-or-many
 * folding rules. The top-level builders wrap their fields with ok into {"rsp": {...}}. Objects
 * built field by field use append in ascending key order followed by finishAppending, while the
 * others use braced lists or set.
 */
#include "SimReplies.h"

namespace corvane::rtmsim {

namespace {

// A one-member object. Braced lists copy their members, which for the whole
// task list would copy the reply twice.
Dict member(std::string key, Value value) {
    Dict d;
    d.append(std::move(key), std::move(value));
    d.finishAppending();
    return d;
}

} // namespace

// Adds "stat" to the caller's fields and wraps the result as the single member "rsp" without
// copying the fields.
Value SimReplies::ok(Dict fields) {
    fields.set("stat", "ok");
    return member("rsp", std::move(fields));
}

// The code becomes a string, as every scalar in a reply is, so 98 goes out as "98".
Value SimReplies::failure(int code, std::string_view message) {
    return Dict{{"rsp", Dict{{"stat", "fail"},
                             {"err", Dict{{"code", std::to_string(code)}, {"msg", message}}}}}};
}

Value SimReplies::list(const SimList& list) {
    // Members are appended in key order, which spares finishAppending a sort.
    Dict d;
    // Eight reserved slots for the eight appends below. "deleted" is always "0" because the lists
    // built here are never reported as deleted.
    d.reserve(8);
    d.append("archived", list.archived);
    d.append("deleted", "0");
    d.append("id", list.id);
    d.append("locked", list.locked);
    d.append("name", list.name);
    d.append("position", list.position);
    d.append("smart", list.smart);
    d.append("sort_order", list.sortOrder);
    d.finishAppending();
    return d;
}

// Nine members appended alphabetically, each taken as stored on the task without conversion.
Value SimReplies::task(const SimTask& task) {
    Dict d;
    d.reserve(9);
    d.append("added", task.added);
    d.append("completed", task.completed);
    d.append("deleted", task.deleted);
    d.append("due", task.due);
    d.append("estimate", task.estimate);
    d.append("has_due_time", task.hasDueTime);
    d.append("id", task.id);
    d.append("postponed", task.postponed);
    d.append("priority", task.priority);
    d.finishAppending();
    return d;
}

// No tags gives [], one tag {"tag": "home"}, several {"tag": ["home", "work"]}.
Value SimReplies::tags(const std::vector<std::string>& tags) {
    if (tags.empty())
        return Array{};
    if (tags.size() == 1)
        return member("tag", tags.front());
    Array all;
    all.reserve(tags.size());
    for (const std::string& tag : tags)
        all.emplace_back(tag);
    return member("tag", std::move(all));
}

// One element is returned bare; zero or several come back as the array itself. lists and tasks
// skip the key when their array is empty, but series always appends "task", so a series with no
// tasks to show carries "task": [].
Value SimReplies::fold(Array elements) {
    if (elements.size() == 1)
        return std::move(elements.front());
    return elements;
}

// The key "$t" sorts before the letters in byte order, so appending it first keeps the ascending
// order finishAppending relies on.
Value SimReplies::note(const SimNote& n) {
    Dict d;
    d.reserve(5);
    d.append("$t", n.text);
    d.append("created", n.created);
    d.append("id", n.id);
    d.append("modified", n.modified);
    d.append("title", n.title);
    d.finishAppending();
    return d;
}

Value SimReplies::notes(const std::vector<SimNote>& notes) {
    if (notes.empty())
        return Array{};
    Array all;
    all.reserve(notes.size());
    for (const SimNote& n : notes)
        all.push_back(note(n));
    // The folded notes sit under "note", so one note is {"note": {...}} and several are {"note":
    // [...]}.
    return member("note", fold(std::move(all)));
}

// Collects pointers to the undeleted tasks; they point into s.tasks and are used before this call
// returns.
Value SimReplies::series(const SimSeries& s) {
    std::vector<const SimTask*> undeleted;
    undeleted.reserve(s.tasks.size());
    for (const SimTask& t : s.tasks) {
        if (t.deleted.empty())
            undeleted.push_back(&t);
    }
    return series(s, undeleted);
}

// Only the tasks passed in are shown, in the order given. The series' own fields come from the
// series whatever tasks are chosen.
Value SimReplies::series(const SimSeries& series, const std::vector<const SimTask*>& onlyTasks) {
    Array taskValues;
    taskValues.reserve(onlyTasks.size());
    for (const SimTask* t : onlyTasks)
        taskValues.push_back(task(*t));
    Dict d;
    d.reserve(12);
    d.append("created", series.created);
    d.append("id", series.id);
    d.append("location_id", series.locationId);
    d.append("modified", series.modified);
    d.append("name", series.name);
    d.append("notes", notes(series.notes));
    d.append("participants", Array{});
    // "rrule" is present only for a series with a rule, and it is appended between "participants"
    // and "source" to keep the keys sorted.
    if (!series.repeat.rule.empty())
        d.append("rrule", Dict{{"$t", series.repeat.rule}, {"every", series.repeat.every}});
    d.append("source", series.source);
    d.append("tags", tags(series.tags));
    d.append("task", fold(std::move(taskValues)));
    d.append("url", series.url);
    d.finishAppending();
    return d;
}

// With no lists, "lists" is an empty object; with one list it holds an object, and with several an
// array.
Value SimReplies::lists(const SimAccount& account) {
    Array all;
    all.reserve(account.lists.size());
    for (const SimList& l : account.lists)
        all.push_back(list(l));
    Dict listsField;
    if (!all.empty())
        listsField.set("list", fold(std::move(all)));
    return ok(member("lists", std::move(listsField)));
}

// onlyList is matched by address, so it must point into account.lists, as findList's result does.
// A list with no visible series still appears with just its "id".
Value SimReplies::tasks(const SimAccount& account, const SimList* onlyList) {
    Array listValues;
    listValues.reserve(account.lists.size());
    for (const SimList& l : account.lists) {
        if (onlyList != nullptr && &l != onlyList)
            continue;
        Array seriesValues;
        seriesValues.reserve(l.series.size());
        for (const SimSeries& s : l.series) {
            if (s.visible())
                seriesValues.push_back(series(s));
        }
        Dict listValue;
        listValue.reserve(2);
        listValue.append("id", l.id);
        if (!seriesValues.empty())
            listValue.append("taskseries", fold(std::move(seriesValues)));
        listValue.finishAppending();
        listValues.emplace_back(std::move(listValue));
    }
    Dict tasksField;
    // The account's revision goes out as a string under "rev" on every tasks reply, filtered or
    // not.
    tasksField.set("rev", std::to_string(account.revision));
    if (!listValues.empty())
        tasksField.set("list", fold(std::move(listValues)));
    return ok(member("tasks", std::move(tasksField)));
}

// The token's perms level is written as text by permsText; the user block comes from the account,
// not from the token.
Value SimReplies::auth(const SimAccount& account, const SimToken& token) {
    return ok(Dict{{"auth", Dict{{"token", token.token},
                                 {"perms", permsText(token.perms)},
                                 {"user", Dict{{"id", account.user.id},
                                               {"username", account.user.username},
                                               {"fullname", account.user.fullname}}}}}});
}

Value SimReplies::settings(const SimAccount& account) {
    const SimSettings& s = account.settings;
    return ok(member("settings", Dict{{"dateformat", s.dateformat},
                                      {"defaultlist", s.defaultlist},
                                      {"language", s.language},
                                      {"timeformat", s.timeformat},
                                      {"timezone", s.timezone}}));
}

Value SimReplies::transaction(const std::string& id, Undo undo) {
    return Dict{{"id", id}, {"undoable", undo == Undo::Yes ? "1" : "0"}};
}

// The list holds only the one series, and that series holds only the tasks passed, such as a
// completed task and its next occurrence.
Value SimReplies::taskChange(const std::string& transactionId, Undo undo, const SimList& list,
                             const SimSeries& s, const std::vector<const SimTask*>& tasks) {
    Dict listField;
    listField.append("id", list.id);
    listField.append("taskseries", series(s, tasks));
    listField.finishAppending();
    Dict fields;
    fields.append("list", std::move(listField));
    fields.append("transaction", transaction(transactionId, undo));
    fields.finishAppending();
    return ok(std::move(fields));
}

} // namespace corvane::rtmsim
