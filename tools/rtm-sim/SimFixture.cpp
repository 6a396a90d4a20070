/*
 * Builds a SimAccount from a JSON fixture and writes an account back in the same shape. load fixes
 * the clock first, so defaults such as added and created use the fixture's time. It then reads
 * user, settings, tokens and the nested lists, series, tasks and notes through a Reader that keeps
 * only the first complaint. Missing ids are filled from the account's counter once it sits above
 * every numeric id already given. save writes every field load reads, so its output can be loaded
 * again.
 */
#include "SimFixture.h"

#include "SimRecurrence.h"

#include <algorithm>

namespace corvane::rtmsim {

namespace {

// Reads the fixture's fields, remembering the first thing that is wrong.
struct Reader {
    // Shared with load, which reports it; complain writes it only while it is still empty.
    std::string& error;

    // Gives fallback for an absent or null key, the text of a string, or the decimal text of an
    // integer, so 3 and "3" read alike; any other type is reported and yields fallback.
    std::string text(const Value& object, std::string_view key, std::string fallback,
                     std::string_view where) {
        const Value* v = object.get(key);
        if (v == nullptr || v->isNull())
            return fallback;
        if (const std::string* s = v->string())
            return *s;
        std::int64_t n = 0;
        if (v->toInteger(n))
            return std::to_string(n);
        complain(std::string(where) + "." + std::string(key) + " must be a string");
        return fallback;
    }
    // Absent or null gives nullptr, which callers treat as no entries; a present value of another
    // type is reported.
    const Array* array(const Value& object, std::string_view key, std::string_view where) {
        const Value* v = object.get(key);
        if (v == nullptr || v->isNull())
            return nullptr;
        if (!v->isArray())
            complain(std::string(where) + "." + std::string(key) + " must be an array");
        return v->array();
    }
    void complain(std::string message) {
        if (error.empty())
            error = std::move(message);
    }
};

// Ids given in the fixture must not be handed out again.
void keepAbove(SimAccount& account, const std::string& id) {
    // Only plain decimal ids shorter than 18 digits count, which keeps std::stoll in range; "41"
    // lifts nextId to at least 42, while "t41" is passed over.
    if (!id.empty() &&
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        id.size() < 18)
        account.nextId = std::max<std::int64_t>(account.nextId, std::stoll(id) + 1);
}

// Missing fields take empty or service defaults; added defaults to the time passed in, which
// readSeries gives as the series' created.
SimTask readTask(Reader& r, const Value& v, const std::string& now, std::string_view where) {
    SimTask t;
    t.id = r.text(v, "id", "", where);
    t.due = r.text(v, "due", "", where);
    t.hasDueTime = r.text(v, "has_due_time", "0", where);
    t.added = r.text(v, "added", now, where);
    t.completed = r.text(v, "completed", "", where);
    t.deleted = r.text(v, "deleted", "", where);
    t.priority = r.text(v, "priority", "N", where);
    t.postponed = r.text(v, "postponed", "0", where);
    t.estimate = r.text(v, "estimate", "", where);
    return t;
}

SimSeries readSeries(Reader& r, const Value& v, const std::string& now, const std::string& where) {
    SimSeries s;
    s.id = r.text(v, "id", "", where);
    s.name = r.text(v, "name", "", where);
    s.created = r.text(v, "created", now, where);
    // modified defaults to created, so a series given only created reads as unchanged since then.
    s.modified = r.text(v, "modified", s.created, where);
    s.source = r.text(v, "source", "api", where);
    s.url = r.text(v, "url", "", where);
    s.locationId = r.text(v, "location_id", "", where);
    if (const Array* tags = r.array(v, "tags", where)) {
        for (const Value& tag : *tags) {
            if (tag.isString())
                s.tags.push_back(*tag.string());
            else
                r.complain(where + ".tags must hold strings");
        }
    }
    // rrule takes the bare rule text, leaving every as SimSeries sets it, or the service's {every,
    // $t} object, the form save writes; a non-empty rule SimRecurrence cannot read is reported.
    if (const Value* rrule = v.get("rrule"); rrule != nullptr && !rrule->isNull()) {
        if (rrule->isString()) {
            s.repeat.rule = *rrule->string();
        } else if (rrule->isDict()) {
            s.repeat.rule = r.text(*rrule, "$t", "", where + ".rrule");
            s.repeat.every = r.text(*rrule, "every", "1", where + ".rrule");
        } else {
            r.complain(where + ".rrule must be a rule's text or {\"every\", \"$t\"}");
        }
        if (!s.repeat.rule.empty() && !SimRecurrence::readable(s.repeat.rule))
            r.complain(where + ".rrule \"" + s.repeat.rule + "\" is not a recurrence rule");
    }
    if (const Array* notes = r.array(v, "notes", where)) {
        for (std::size_t i = 0; i < notes->size(); ++i) {
            const Value& n = (*notes)[i];
            const std::string at = where + ".notes[" + std::to_string(i) + "]";
            // A note's created defaults to the series' created, and its modified to the note's own
            // created.
            const std::string created = r.text(n, "created", s.created, at);
            s.notes.push_back({r.text(n, "id", "", at), created, r.text(n, "modified", created, at),
                               r.text(n, "title", "", at), r.text(n, "text", "", at)});
        }
    }
    if (const Array* tasks = r.array(v, "tasks", where)) {
        for (std::size_t i = 0; i < tasks->size(); ++i)
            s.tasks.push_back(
                readTask(r, (*tasks)[i], s.created, where + ".tasks[" + std::to_string(i) + "]"));
    } else {
        // Short form: with no tasks array the series object itself holds one task's fields; its id
        // key is the series id, so the task id is taken from task_id instead.
        s.tasks.push_back(readTask(r, v, s.created, where)); // the short form
        s.tasks.back().id = r.text(v, "task_id", "", where);
    }
    return s;
}

SimList readList(Reader& r, const Value& v, const std::string& now, const std::string& where) {
    SimList l;
    l.id = r.text(v, "id", "", where);
    l.name = r.text(v, "name", "", where);
    l.locked = r.text(v, "locked", "0", where);
    l.archived = r.text(v, "archived", "0", where);
    l.position = r.text(v, "position", "0", where);
    l.smart = r.text(v, "smart", "0", where);
    l.sortOrder = r.text(v, "sort_order", "0", where);
    if (const Array* series = r.array(v, "taskseries", where)) {
        for (std::size_t i = 0; i < series->size(); ++i)
            l.series.push_back(
                readSeries(r, (*series)[i], now, where + ".taskseries[" + std::to_string(i) + "]"));
    }
    return l;
}

// Two passes: the first raises nextId above every numeric id anywhere in the fixture, so ids the
// second pass hands out cannot clash with ones given later in the document.
void handOutMissingIds(SimAccount& account) {
    for (const SimList& l : account.lists) {
        keepAbove(account, l.id);
        for (const SimSeries& s : l.series) {
            keepAbove(account, s.id);
            for (const SimTask& t : s.tasks)
                keepAbove(account, t.id);
            for (const SimNote& n : s.notes)
                keepAbove(account, n.id);
        }
    }
    // Ids are handed out in document order, each list before its series and each series before its
    // tasks and notes.
    for (SimList& l : account.lists) {
        if (l.id.empty())
            l.id = account.newId();
        for (SimSeries& s : l.series) {
            if (s.id.empty())
                s.id = account.newId();
            for (SimTask& t : s.tasks) {
                if (t.id.empty())
                    t.id = account.newId();
            }
            for (SimNote& n : s.notes) {
                if (n.id.empty())
                    n.id = account.newId();
            }
        }
    }
}

} // namespace

std::optional<SimAccount> SimFixture::load(const Value& document, SimClock& clock,
                                           const SimAccount& defaults, std::string& error) {
    // Cleared because Reader::complain only writes into an empty error.
    error.clear();
    if (!document.isDict()) {
        error = "the fixture must be a JSON object";
        return std::nullopt;
    }
    Reader r{error};
    // The clock is fixed before anything else so the now text used for defaults below is the
    // fixture's time; it stays fixed even if a later field fails.
    if (const Value* fixedNow = document.get("now"); fixedNow != nullptr && !fixedNow->isNull()) {
        const auto t = SimClock::parse(fixedNow->stringOr(""));
        if (!t) {
            error = "fixture.now must be a time like 2024-05-01T12:00:00Z";
            return std::nullopt;
        }
        clock.fix(*t);
    }
    SimAccount account;
    // Keys and secrets fall back to the given defaults, while user fields fall back to a fresh
    // SimAccount's own values.
    account.apiKey = r.text(document, "api_key", defaults.apiKey, "fixture");
    account.sharedSecret = r.text(document, "shared_secret", defaults.sharedSecret, "fixture");
    if (const Value* user = document.get("user")) {
        account.user.id = r.text(*user, "id", account.user.id, "user");
        account.user.username = r.text(*user, "username", account.user.username, "user");
        account.user.fullname = r.text(*user, "fullname", account.user.fullname, "user");
    }
    if (const Value* settings = document.get("settings"); settings != nullptr) {
        SimSettings& out = account.settings;
        if (!settings->isDict())
            r.complain("fixture.settings must be an object");
        out.timezone = r.text(*settings, "timezone", out.timezone, "settings");
        out.dateformat = r.text(*settings, "dateformat", out.dateformat, "settings");
        out.timeformat = r.text(*settings, "timeformat", out.timeformat, "settings");
        out.defaultlist = r.text(*settings, "defaultlist", out.defaultlist, "settings");
        out.language = r.text(*settings, "language", out.language, "settings");
    }
    const std::string now = clock.nowText();
    if (const Array* tokens = r.array(document, "tokens", "fixture")) {
        for (const Value& t : *tokens) {
            // perms default to delete; an unreadable value is reported and the token kept as Read,
            // but the reported error makes load return nullopt, so that token is never returned.
            const auto perms = permsFromText(r.text(t, "perms", "delete", "tokens"));
            if (!perms)
                r.complain("tokens: perms must be read, write or delete");
            const std::string token = r.text(t, "token", "", "tokens");
            if (token.empty())
                r.complain("tokens: every token needs a non-empty \"token\"");
            account.tokens.push_back({token, perms.value_or(Perms::Read)});
        }
    }
    if (const Array* lists = r.array(document, "lists", "fixture")) {
        for (std::size_t i = 0; i < lists->size(); ++i)
            account.lists.push_back(
                readList(r, (*lists)[i], now, "lists[" + std::to_string(i) + "]"));
    }
    // next_id is applied before ids are handed out, and keepAbove may still raise it above given
    // ids; a next_id that is not an integer is passed over without a complaint.
    std::int64_t nextId = 0;
    if (const Value* n = document.get("next_id"); n != nullptr && n->toInteger(nextId))
        account.nextId = nextId;
    handOutMissingIds(account);
    // Checked only after everything is read, so the message is the first problem in reading order.
    if (!error.empty())
        return std::nullopt;
    return account;
}

// Every field is written explicitly, defaults included; tasks always take the array form, never
// the short form load also accepts.
Value SimFixture::save(const SimAccount& account, const SimClock& clock) {
    Array lists;
    for (const SimList& l : account.lists) {
        Array series;
        for (const SimSeries& s : l.series) {
            Array tasks;
            for (const SimTask& t : s.tasks) {
                tasks.emplace_back(Dict{{"id", t.id},
                                        {"due", t.due},
                                        {"has_due_time", t.hasDueTime},
                                        {"added", t.added},
                                        {"completed", t.completed},
                                        {"deleted", t.deleted},
                                        {"priority", t.priority},
                                        {"postponed", t.postponed},
                                        {"estimate", t.estimate}});
            }
            Array tags(s.tags.begin(), s.tags.end());
            Array notes;
            for (const SimNote& n : s.notes)
                notes.emplace_back(Dict{{"id", n.id},
                                        {"created", n.created},
                                        {"modified", n.modified},
                                        {"title", n.title},
                                        {"text", n.text}});
            Dict one{{"id", s.id},
                     {"name", s.name},
                     {"created", s.created},
                     {"modified", s.modified},
                     {"source", s.source},
                     {"url", s.url},
                     {"location_id", s.locationId},
                     {"tags", std::move(tags)},
                     {"notes", std::move(notes)},
                     {"tasks", std::move(tasks)}};
            // The rrule key appears only for a repeating series, in the {every, $t} form that
            // readSeries reads back.
            if (!s.repeat.rule.empty())
                one.set("rrule", Dict{{"every", s.repeat.every}, {"$t", s.repeat.rule}});
            series.emplace_back(std::move(one));
        }
        lists.emplace_back(Dict{{"id", l.id},
                                {"name", l.name},
                                {"locked", l.locked},
                                {"archived", l.archived},
                                {"position", l.position},
                                {"smart", l.smart},
                                {"sort_order", l.sortOrder},
                                {"taskseries", std::move(series)}});
    }
    Array tokens;
    for (const SimToken& t : account.tokens)
        tokens.emplace_back(Dict{{"token", t.token}, {"perms", permsText(t.perms)}});
    const SimSettings& settings = account.settings;
    Dict out{{"api_key", account.apiKey},
             {"shared_secret", account.sharedSecret},
             {"user", Dict{{"id", account.user.id},
                           {"username", account.user.username},
                           {"fullname", account.user.fullname}}},
             {"settings", Dict{{"timezone", settings.timezone},
                               {"dateformat", settings.dateformat},
                               {"timeformat", settings.timeformat},
                               {"defaultlist", settings.defaultlist},
                               {"language", settings.language}}},
             {"next_id", account.nextId},
             {"tokens", std::move(tokens)},
             {"lists", std::move(lists)}};
    // now is written only for a fixed clock, so a fixture saved under the real time loads without
    // pinning the clock.
    if (auto fixed = clock.fixed())
        out.set("now", SimClock::format(*fixed));
    return out;
}

} // namespace corvane::rtmsim
