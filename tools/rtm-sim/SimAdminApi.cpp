/*
 * Applies administrative operations to a simulated account and its clock. handle checks that the
 * body is a JSON object, wraps it in a Request and dispatches on the operation name to one
 * handler. Each handler validates its fields, changes account_ or clock_, and returns an outcome
 * built by bad (a status and an error message) or by done (200, with ok set plus any extra
 * fields). Most handlers raise the account revision, so a later read sees a new rev; approving a
 * frob and setting the clock do not.
 */
#include "SimAdminApi.h"

#include "SimRecurrence.h"
#include "SmartAdd.h"

#include <algorithm>
#include <optional>

namespace corvane::rtmsim {

namespace {

AdminOutcome bad(int status, std::string message) {
    // A failure carries only an error field and a false flag, never ok.
    return {status, Dict{{"error", std::move(message)}}, false};
}

AdminOutcome done(Dict fields = {}) {
    // done adds ok: true to whatever fields the handler passes in.
    fields.set("ok", true);
    return {200, std::move(fields), true};
}

} // namespace

struct SimAdminApi::Request {
    // Request only borrows the body, so it must not outlive the handle call.
    const Value& body;

    // A missing key and a value that is not a string both give nullopt, so a value_or default
    // covers both cases.
    std::optional<std::string> text(std::string_view key) const {
        const Value* v = body.get(key);
        if (v == nullptr || !v->isString())
            return std::nullopt;
        return *v->string();
    }
    std::optional<std::vector<std::string>> tags() const {
        const Value* v = body.get("tags");
        if (v == nullptr || !v->isArray())
            return std::nullopt;
        std::vector<std::string> out;
        for (const Value& tag : *v->array()) {
            // One non-string element makes the whole tags field count as absent, not read in part.
            if (!tag.isString())
                return std::nullopt;
            out.push_back(*tag.string());
        }
        return out;
    }
};

AdminOutcome SimAdminApi::handle(std::string_view operation, const Value& body) {
    if (!body.isDict())
        return bad(400, "the body must be a JSON object");
    Request r{body};
    if (operation == "lists/add")
        return addList(r);
    if (operation == "lists/rename")
        return renameList(r);
    if (operation == "lists/delete")
        return deleteList(r);
    if (operation == "tasks/add")
        return addTask(r);
    if (operation == "tasks/move")
        return moveTask(r);
    // All edits to one series share changeSeries, which finds the series and task once and then
    // branches on the operation name.
    if (operation == "tasks/rename" || operation == "tasks/retag" || operation == "tasks/due" ||
        operation == "tasks/priority" || operation == "tasks/repeat" || operation == "tasks/note" ||
        operation == "tasks/complete" || operation == "tasks/uncomplete" ||
        operation == "tasks/delete")
        return changeSeries(operation, r);
    if (operation == "tokens/add")
        return addToken(r);
    if (operation == "tokens/revoke")
        return revokeToken(r);
    if (operation == "frobs/approve")
        return approveFrob(r);
    if (operation == "clock")
        return setClock(r);
    if (operation == "settings")
        return setSettings(r);
    // An unknown operation gets 404; a body that is not an object was already refused with 400
    // before any name was checked.
    return bad(404, "no admin operation " + std::string(operation));
}

AdminOutcome SimAdminApi::addList(Request& r) {
    const auto name = r.text("name");
    if (!name || name->empty())
        return bad(400, "lists/add needs a name");
    // The list is copied into the vector, and its id is then read from the local copy, which the
    // push leaves untouched.
    SimList list;
    list.id = account_.newId();
    list.name = *name;
    account_.lists.push_back(list);
    account_.changed();
    return done(Dict{{"list_id", list.id}});
}

AdminOutcome SimAdminApi::renameList(Request& r) {
    SimList* list = account_.findList(r.text("list_id").value_or(""));
    const auto name = r.text("name");
    // Unlike lists/add, an empty name is accepted here.
    if (list == nullptr || !name)
        return bad(400, "lists/rename needs a known list_id and a name");
    list->name = *name;
    account_.changed();
    return done();
}

AdminOutcome SimAdminApi::deleteList(Request& r) {
    const std::string id = r.text("list_id").value_or("");
    if (account_.findList(id) == nullptr)
        return bad(400, "lists/delete needs a known list_id");
    // Erasing the list removes every series in it and invalidates pointers into lists.
    std::erase_if(account_.lists, [&](const SimList& l) { return l.id == id; });
    account_.changed();
    return done();
}

AdminOutcome SimAdminApi::addTask(Request& r) {
    SimList* list = account_.findList(r.text("list_id").value_or(""));
    const auto name = r.text("name");
    if (list == nullptr || !name || name->empty())
        return bad(400, "tasks/add needs a known list_id and a name");
    // Without parse, the name, tags and due date are stored as given. With parse true, smartAdd
    // reads them all from the name, using the clock's current time and the account zone, and the
    // given tags and due date are discarded.
    SmartAddResult parsed{*name, r.tags().value_or(std::vector<std::string>{}),
                          r.text("due").value_or("")};
    if (const Value* parse = r.body.get("parse");
        parse != nullptr && parse->boolean() && *parse->boolean())
        parsed = smartAdd(*name, clock_.now(), account_.zone());
    const std::string rrule = r.text("rrule").value_or("");
    // The rule is checked before anything is added, so a bad rule leaves the account unchanged.
    if (!rrule.empty() && !SimRecurrence::readable(rrule))
        return bad(400, "tasks/add: rrule is not a recurrence rule");
    const SeriesRef added =
        account_.addSeries(*list, parsed.name, parsed.tags, parsed.due, clock_.nowText());
    // addSeries has already counted one change; the fields set below are counted again by the
    // changed call at the end, so the series' revision covers them.
    added.series->source = "js";
    added.series->repeat = {rrule, r.text("every").value_or("1")};
    SimTask& task = added.series->tasks.front();
    // has_due_time and priority are stored here without the checks that tasks/priority applies.
    task.hasDueTime = r.text("has_due_time").value_or("0");
    task.priority = r.text("priority").value_or("N");
    // A given completion time makes the first task start out completed, and no next occurrence is
    // made for it.
    if (auto completed = r.text("completed"))
        task.completed = *completed;
    account_.changed(*added.series);
    return done(Dict{{"list_id", list->id},
                     {"taskseries_id", added.series->id},
                     {"task_id", added.series->tasks.front().id}});
}

AdminOutcome SimAdminApi::changeSeries(std::string_view operation, Request& r) {
    const SeriesRef ref = account_.findSeries(r.text("taskseries_id").value_or(""));
    if (!ref)
        return bad(400, std::string(operation) + " needs a known taskseries_id");
    SimSeries& series = *ref.series;
    const auto taskId = r.text("task_id");
    // With no task_id, the series' first task is the one edited.
    SimTask* task = taskId ? SimAccount::findTask(series, *taskId) : &series.tasks.front();
    if (task == nullptr)
        return bad(400, std::string(operation) + ": no such task_id in the series");
    // One time stamp serves every change made in this call.
    const std::string now = clock_.nowText();
    if (operation == "tasks/rename") {
        const auto name = r.text("name");
        if (!name || name->empty())
            return bad(400, "tasks/rename needs a name");
        series.name = *name;
    } else if (operation == "tasks/retag") {
        auto tags = r.tags();
        if (!tags)
            return bad(400, "tasks/retag needs tags, an array of strings");
        series.tags = std::move(*tags);
    } else if (operation == "tasks/due") {
        // A missing due date clears the date, and a missing has_due_time resets the flag to "0".
        task->due = r.text("due").value_or("");
        task->hasDueTime = r.text("has_due_time").value_or("0");
    } else if (operation == "tasks/priority") {
        const auto priority = r.text("priority");
        if (!priority ||
            (*priority != "1" && *priority != "2" && *priority != "3" && *priority != "N"))
            return bad(400, "tasks/priority needs a priority of \"1\", \"2\", \"3\" or \"N\"");
        task->priority = *priority;
    } else if (operation == "tasks/repeat") {
        const auto rule = r.text("rrule");
        // An empty rule is accepted and turns repetition off; a missing rrule is refused.
        if (!rule || (!rule->empty() && !SimRecurrence::readable(*rule)))
            return bad(400, "tasks/repeat needs an rrule: a recurrence rule, or \"\"");
        series.repeat = {*rule, r.text("every").value_or("1")};
    } else if (operation == "tasks/note") {
        // A note returns early with its own id, after stamping the series just as the other
        // branches do.
        const std::string id = account_.newId();
        series.notes.push_back(
            {id, now, now, r.text("title").value_or(""), r.text("text").value_or("")});
        series.modified = now;
        account_.changed(series);
        return done(Dict{{"note_id", id}});
    } else if (operation == "tasks/complete") {
        // Completing a task that is already completed only moves its completion time; no new
        // occurrence is made.
        if (!task->completed.empty()) {
            task->completed = r.text("completed").value_or(now);
        } else {
            // complete takes the task's index, which is its offset in the tasks vector.
            const std::size_t index = static_cast<std::size_t>(task - series.tasks.data());
            // complete may push a new series into the same list and reallocate it, so ref and
            // series are not used after this call.
            const SimAccount::Completion completion =
                account_.complete(ref, index, r.text("completed").value_or(now));
            // The series may have moved in its list: go on with where it is now.
            completion.completed.series->modified = now;
            account_.changed(*completion.completed.series);
            return done();
        }
    } else if (operation == "tasks/uncomplete") {
        // Uncompleting does not remove a next occurrence that an earlier completion made.
        task->completed.clear();
    } else if (operation == "tasks/delete") {
        // The task is marked with the deletion time; the series stays and stops being visible once
        // all its tasks are marked.
        task->deleted = now;
    }
    series.modified = now;
    account_.changed(series);
    return done();
}

AdminOutcome SimAdminApi::moveTask(Request& r) {
    const SeriesRef ref = account_.findSeries(r.text("taskseries_id").value_or(""));
    SimList* to = account_.findList(r.text("list_id").value_or(""));
    if (!ref || to == nullptr)
        return bad(400, "tasks/move needs a known taskseries_id and list_id");
    const SeriesRef moved = account_.moveSeries(ref, *to);
    // moveSeries counts only an account change, so the series is stamped here; its revision and
    // modified time then follow the move.
    moved.series->modified = clock_.nowText();
    account_.changed(*moved.series);
    return done();
}

AdminOutcome SimAdminApi::addToken(Request& r) {
    // Missing perms default to delete, the highest level.
    const auto perms = permsFromText(r.text("perms").value_or("delete"));
    if (!perms)
        return bad(400, "perms must be read, write or delete");
    // Without a token, one is made from a new id, such as token1000 in a new account. The id
    // counter advances even when a token is given, because value_or's argument is built first.
    const std::string token = r.text("token").value_or("token" + account_.newId());
    // An empty token, or one that already exists, is refused.
    if (token.empty() || account_.findToken(token) != nullptr)
        return bad(400, "tokens/add needs a new, non-empty token");
    account_.tokens.push_back({token, *perms});
    account_.changed();
    return done(Dict{{"token", token}});
}

AdminOutcome SimAdminApi::revokeToken(Request& r) {
    const std::string token = r.text("token").value_or("");
    if (account_.findToken(token) == nullptr)
        return bad(400, "tokens/revoke needs a known token");
    std::erase_if(account_.tokens, [&](const SimToken& t) { return t.token == token; });
    account_.changed();
    return done();
}

AdminOutcome SimAdminApi::approveFrob(Request& r) {
    SimFrob* frob = account_.findFrob(r.text("frob").value_or(""));
    const auto perms = permsFromText(r.text("perms").value_or("delete"));
    if (frob == nullptr || !perms)
        return bad(400, "frobs/approve needs a known frob and perms read, write or delete");
    // Only the approved perms are set; requested is left as it is, and no revision change is
    // counted.
    frob->approved = *perms;
    return done();
}

AdminOutcome SimAdminApi::setSettings(Request& r) {
    SimSettings& s = account_.settings;
    // Each setting keeps its current value unless the body gives a string for it. The timezone is
    // stored unchecked, and zone() falls back to UTC for unknown names.
    s.timezone = r.text("timezone").value_or(s.timezone);
    s.dateformat = r.text("dateformat").value_or(s.dateformat);
    s.timeformat = r.text("timeformat").value_or(s.timeformat);
    s.defaultlist = r.text("defaultlist").value_or(s.defaultlist);
    s.language = r.text("language").value_or(s.language);
    // The revision counts a change even when every value is unchanged.
    account_.changed();
    return done();
}

AdminOutcome SimAdminApi::setClock(Request& r) {
    const std::string now = r.text("now").value_or("");
    // An empty or missing now releases the clock from its fixed time.
    if (now.empty()) {
        clock_.fix(std::nullopt);
        return done();
    }
    const auto t = SimClock::parse(now);
    // Text that SimClock cannot parse is refused and leaves the clock as it was.
    if (!t)
        return bad(400, "now must look like 2024-05-01T12:00:00Z");
    clock_.fix(*t);
    return done();
}

} // namespace corvane::rtmsim
