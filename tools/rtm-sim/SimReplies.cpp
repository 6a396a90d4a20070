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

Value SimReplies::ok(Dict fields) {
    fields.set("stat", "ok");
    return member("rsp", std::move(fields));
}

Value SimReplies::failure(int code, std::string_view message) {
    return Dict{{"rsp", Dict{{"stat", "fail"},
                             {"err", Dict{{"code", std::to_string(code)}, {"msg", message}}}}}};
}

Value SimReplies::list(const SimList& list) {
    // Members are appended in key order, which spares finishAppending a sort.
    Dict d;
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

Value SimReplies::fold(Array elements) {
    if (elements.size() == 1)
        return std::move(elements.front());
    return elements;
}

Value SimReplies::series(const SimSeries& series, const SimTask* onlyTask) {
    Array taskValues;
    if (onlyTask != nullptr) {
        taskValues.push_back(task(*onlyTask));
    } else {
        for (const SimTask& t : series.tasks) {
            if (t.deleted.empty())
                taskValues.push_back(task(t));
        }
    }
    Dict d;
    d.reserve(11);
    d.append("created", series.created);
    d.append("id", series.id);
    d.append("location_id", series.locationId);
    d.append("modified", series.modified);
    d.append("name", series.name);
    d.append("notes", Array{});
    d.append("participants", Array{});
    d.append("source", series.source);
    d.append("tags", tags(series.tags));
    d.append("task", fold(std::move(taskValues)));
    d.append("url", series.url);
    d.finishAppending();
    return d;
}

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
    tasksField.set("rev", std::to_string(account.revision));
    if (!listValues.empty())
        tasksField.set("list", fold(std::move(listValues)));
    return ok(member("tasks", std::move(tasksField)));
}

Value SimReplies::auth(const SimAccount& account, const SimToken& token) {
    return ok(Dict{{"auth", Dict{{"token", token.token},
                                 {"perms", permsText(token.perms)},
                                 {"user", Dict{{"id", account.user.id},
                                               {"username", account.user.username},
                                               {"fullname", account.user.fullname}}}}}});
}

Value SimReplies::taskChange(const std::string& transaction, const SimList& list,
                             const SimSeries& s, const SimTask& t) {
    Dict listField;
    listField.append("id", list.id);
    listField.append("taskseries", series(s, &t));
    listField.finishAppending();
    Dict fields;
    fields.append("transaction", Dict{{"id", transaction}, {"undoable", "0"}});
    fields.append("list", std::move(listField));
    fields.finishAppending();
    return ok(std::move(fields));
}

} // namespace corvane::rtmsim
