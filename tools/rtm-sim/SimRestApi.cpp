/*
 * Answers the service's REST methods over the simulated account held in account_ and timed by
 * clock_. handle checks the api key and MD5 signature, then the format, and dispatch finds the
 * handler by method name. The single-task methods share changeTask: it authorizes, checks the
 * timeline, locates the task, runs one do* function on a TaskAt and builds the taskChange reply
 * from what that function recorded. Failures are the service's numeric codes turned into replies
 * by fail with messageFor's text. Each path returns a RestOutcome whose method is filled in by
 * dispatch or fail, along with a summary and whether the account changed.
 */
#include "SimRestApi.h"

#include "SimDue.h"
#include "SimReplies.h"
#include "SmartAdd.h"

#include "json/QVJSON.h"
#include <algorithm>
#include <cstdio>
#include <openssl/evp.h>
#include <optional>
#include <random>

namespace corvane::rtmsim {

namespace {

// Our own digest, not the agent's: the stand-in must catch the agent's faults.
std::string md5Hex(const std::string& text) {
    // EVP_Digest writes length bytes (16 for MD5); each is printed as two lowercase hex digits,
    // giving 32 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

// The first matching pair wins when a key repeats. An absent key gives nullopt, which callers can
// tell apart from a present but empty value.
std::optional<std::string> param(const QueryParams& params, std::string_view name) {
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Frobs and tokens: 40 random hexadecimal digits, like the service's.
std::string freshSecret() {
    // The generator is seeded once and shared by every call. Each draw prints 16 hex digits, so
    // three blocks make 48 characters, cut to 40.
    static std::mt19937_64 generator{std::random_device{}()};
    std::string out;
    char block[17];
    while (out.size() < 40) {
        std::snprintf(block, sizeof block, "%016llx", static_cast<unsigned long long>(generator()));
        out += block;
    }
    return out.substr(0, 40);
}

// A reply of the method, the account changed or not; the dispatcher fills in the method.
RestOutcome answered(Value reply, bool changed) {
    // The method is left empty for dispatch to fill in, and the last field is left null.
    return {std::move(reply), "", "ok", changed, nullptr};
}

} // namespace

// Holds a reference to the query, so a Call lives only as long as the handle call that made it;
// token is filled by authorize or checkToken.
struct SimRestApi::Call {
    const QueryParams& params;
    std::string method;
    const SimToken* token = nullptr;

    std::optional<std::string> get(std::string_view name) const { return param(params, name); }
};

// Any code not listed, including the codes a do* function might invent, reads "Unknown error".
std::string SimRestApi::messageFor(int code) {
    switch (code) {
    case 96:
        return "Invalid signature";
    case 97:
        return "Missing signature";
    case 98:
        return "Login failed / Invalid auth token";
    case 99:
        return "Insufficient permissions";
    case 100:
        return "Invalid API Key";
    case 101:
        return "Invalid frob - did you authenticate?";
    case 111:
        return "Format not found";
    case 112:
        return "Method not found";
    case 300:
        return "Timeline invalid or not provided";
    case 320:
        return "list_id invalid or not provided";
    case 340:
        return "taskseries_id/task_id invalid or not provided";
    case 350:
        return "note_id invalid or not provided";
    case 4000:
        return "Task name provided is invalid.";
    case 4010:
        return "Cannot move task.";
    default:
        return "Unknown error";
    }
}

// Drops api_sig, sorts the pairs by key then value, and hashes the secret followed by each key and
// value. For secret "s" with api_key=k and method=m, the hashed text is "sapi_keykmethodm".
std::string SimRestApi::expectedSignature(const std::string& secret, const QueryParams& params) {
    QueryParams sorted;
    for (const auto& p : params) {
        if (p.first != "api_sig")
            sorted.push_back(p);
    }
    std::sort(sorted.begin(), sorted.end());
    std::string text = secret;
    for (const auto& [key, value] : sorted)
        text += key + value;
    return md5Hex(text);
}

// Returns 0 when the call is signed. A missing api_key compares unequal and gives 100 before the
// signature is examined; an absent or empty api_sig gives 97, and a wrong one 96.
int SimRestApi::checkSignature(const QueryParams& params) const {
    if (param(params, "api_key") != account_.apiKey)
        return 100;
    const auto signature = param(params, "api_sig");
    if (!signature || signature->empty())
        return 97;
    return *signature == expectedSignature(account_.sharedSecret, params) ? 0 : 96;
}

RestOutcome SimRestApi::fail(const Call& call, int code) const {
    std::string message = messageFor(code);
    // Only "Method not found" carries the method name, e.g. Method "rtm.x" not found.
    if (code == 112)
        message = "Method \"" + call.method + "\" not found";
    return {SimReplies::failure(code, message), call.method, "fail " + std::to_string(code), false,
            nullptr};
}

// The signature is checked before the format, so a badly signed call fails with 96, 97 or 100 even
// when its format is wrong. An absent method becomes "" and ends in 112.
RestOutcome SimRestApi::handle(const QueryParams& params) {
    Call call{params, param(params, "method").value_or(""), nullptr};
    if (const int code = checkSignature(params))
        return fail(call, code);
    if (param(params, "format").value_or("json") != "json")
        return fail(call, 111);
    return dispatch(call);
}

// Both tables are scanned to the end without stopping; their names are distinct, so at most one
// entry sets outcome.
RestOutcome SimRestApi::dispatch(Call& call) {
    using Handler = RestOutcome (SimRestApi::*)(Call&);
    static const std::pair<std::string_view, Handler> methods[] = {
        {"rtm.auth.getFrob", &SimRestApi::getFrob},
        {"rtm.auth.getToken", &SimRestApi::getToken},
        {"rtm.auth.checkToken", &SimRestApi::checkToken},
        {"rtm.timelines.create", &SimRestApi::createTimeline},
        {"rtm.lists.getList", &SimRestApi::getLists},
        {"rtm.tasks.getList", &SimRestApi::getTasks},
        {"rtm.settings.getList", &SimRestApi::getSettings},
        {"rtm.tasks.add", &SimRestApi::addTask},
        {"rtm.tasks.notes.add", &SimRestApi::addNote},
    };
    // The methods that change one task, named by list_id (moveTo: from_list_id),
    // taskseries_id and task_id.
    struct TaskMethod {
        std::string_view name;
        Perms perms;
        const char* listParam;
        Change change;
    };
    // Only delete needs Delete permission. moveTo finds its task through from_list_id, since its
    // list_id-like parameter names the source list.
    static const TaskMethod taskMethods[] = {
        {"rtm.tasks.complete", Perms::Write, "list_id", &SimRestApi::doComplete},
        {"rtm.tasks.uncomplete", Perms::Write, "list_id", &SimRestApi::doUncomplete},
        {"rtm.tasks.delete", Perms::Delete, "list_id", &SimRestApi::doDelete},
        {"rtm.tasks.setName", Perms::Write, "list_id", &SimRestApi::doSetName},
        {"rtm.tasks.setTags", Perms::Write, "list_id", &SimRestApi::doSetTags},
        {"rtm.tasks.addTags", Perms::Write, "list_id", &SimRestApi::doAddTags},
        {"rtm.tasks.removeTags", Perms::Write, "list_id", &SimRestApi::doRemoveTags},
        {"rtm.tasks.setDueDate", Perms::Write, "list_id", &SimRestApi::doSetDueDate},
        {"rtm.tasks.setPriority", Perms::Write, "list_id", &SimRestApi::doSetPriority},
        {"rtm.tasks.moveTo", Perms::Write, "from_list_id", &SimRestApi::doMoveTo},
    };
    std::optional<RestOutcome> outcome;
    for (const auto& [name, handler] : methods) {
        if (name == call.method)
            outcome = (this->*handler)(call);
    }
    for (const TaskMethod& m : taskMethods) {
        if (m.name == call.method)
            outcome = changeTask(call, m.perms, m.listParam, m.change);
    }
    if (!outcome)
        return fail(call, 112);
    outcome->method = call.method;
    return *outcome;
}

// Stores the token found on the call, then gives 98 when there is none and 99 when its perms
// compare below the level required.
int SimRestApi::authorize(Call& call, Perms perms) {
    call.token = account_.findToken(call.get("auth_token").value_or(""));
    if (call.token == nullptr)
        return 98;
    return call.token->perms >= perms ? 0 : 99;
}

// The timeline must be one the account knows, such as an id handed out by createTimeline; an
// absent one is looked up as "" and gives 300.
int SimRestApi::checkTimeline(const Call& call) const {
    return account_.hasTimeline(call.get("timeline").value_or("")) ? 0 : 300;
}

// The list comes from listParam (320 if unknown), then the series within that list, then an
// undeleted task within that series (340 for either). at is filled only on success.
int SimRestApi::findTask(const Call& call, const char* listParam, TaskAt& at) {
    SimList* list = account_.findList(call.get(listParam).value_or(""));
    if (list == nullptr)
        return 320;
    const std::string seriesId = call.get("taskseries_id").value_or("");
    auto it = std::find_if(list->series.begin(), list->series.end(),
                           [&](const SimSeries& s) { return s.id == seriesId; });
    if (it == list->series.end())
        return 340;
    const std::string taskId = call.get("task_id").value_or("");
    for (std::size_t i = 0; i < it->tasks.size(); ++i) {
        if (it->tasks[i].id == taskId && it->tasks[i].deleted.empty()) {
            at.ref = {list, &*it};
            at.index = i;
            return 0;
        }
    }
    return 340;
}

// The order of checks decides which code a bad call gets: 98/99, then 300, then 320/340, then the
// change's own code. A failing change returns before the modified time is stamped.
RestOutcome SimRestApi::changeTask(Call& call, Perms perms, const char* listParam, Change change) {
    if (const int code = authorize(call, perms))
        return fail(call, code);
    if (const int code = checkTimeline(call))
        return fail(call, code);
    TaskAt at;
    if (const int code = findTask(call, listParam, at))
        return fail(call, code);
    if (const int code = (this->*change)(call, at))
        return fail(call, code);
    SimSeries& series = *at.ref.series;
    if (at.changed) {
        series.modified = clock_.nowText();
        account_.changed(series);
    }
    // A change that names no tasks to show gets the one task it addressed.
    if (at.shown.empty())
        at.shown.push_back(at.index);
    std::vector<const SimTask*> tasks;
    // Indexes are read after the change has run, so a task appended by doComplete is already in
    // the vector.
    for (std::size_t i : at.shown)
        tasks.push_back(&series.tasks[i]);
    // Every task change gets a fresh id from newId as its transaction, marked undoable.
    RestOutcome outcome = answered(SimReplies::taskChange(account_.newId(), SimReplies::Undo::Yes,
                                                          *at.ref.list, series, tasks),
                                   at.changed);
    // A remark is added to the log summary, e.g. "ok (due not understood)".
    if (!at.remark.empty())
        outcome.summary += " (" + at.remark + ")";
    return outcome;
}

RestOutcome SimRestApi::getFrob(Call&) {
    SimFrob frob;
    frob.frob = freshSecret();
    account_.frobs.push_back(frob);
    return answered(SimReplies::ok(Dict{{"frob", frob.frob}}), false);
}

// The frob must exist and carry an approved perms level, which the new token receives. Removing
// the frob makes a second getToken with it fail with 101.
RestOutcome SimRestApi::getToken(Call& call) {
    const std::string frobText = call.get("frob").value_or("");
    SimFrob* frob = account_.findFrob(frobText);
    if (frob == nullptr || !frob->approved)
        return fail(call, 101);
    SimToken token{freshSecret(), *frob->approved};
    // A frob is good for one token.
    std::erase_if(account_.frobs, [&](const SimFrob& f) { return f.frob == frobText; });
    account_.tokens.push_back(token);
    account_.changed();
    return answered(SimReplies::auth(account_, token), true);
}

RestOutcome SimRestApi::checkToken(Call& call) {
    // Unlike authorize, no perms level is required; any known token is echoed back.
    call.token = account_.findToken(call.get("auth_token").value_or(""));
    if (call.token == nullptr)
        return fail(call, 98);
    return answered(SimReplies::auth(account_, *call.token), false);
}

RestOutcome SimRestApi::createTimeline(Call& call) {
    if (const int code = authorize(call, Perms::Read))
        return fail(call, code);
    // Timeline ids come from newId, the same counter that hands out the ids of lists, series,
    // tasks and notes.
    account_.timelines.push_back(account_.newId());
    return answered(SimReplies::ok(Dict{{"timeline", account_.timelines.back()}}), false);
}

RestOutcome SimRestApi::getLists(Call& call) {
    if (const int code = authorize(call, Perms::Read))
        return fail(call, code);
    return answered(SimReplies::lists(account_), false);
}

RestOutcome SimRestApi::getTasks(Call& call) {
    if (const int code = authorize(call, Perms::Read))
        return fail(call, code);
    // A non-empty list_id filters to that list or fails with 320; an absent or empty one returns
    // every list.
    if (auto listId = call.get("list_id"); listId && !listId->empty()) {
        const SimList* only = account_.findList(*listId);
        if (only == nullptr)
            return fail(call, 320);
        return answered(SimReplies::tasks(account_, only), false);
    }
    // The full listing comes from taskList_.write, with an empty reply and no change recorded.
    return {Value(), call.method, "ok", false, taskList_.write(account_)};
}

RestOutcome SimRestApi::getSettings(Call& call) {
    if (const int code = authorize(call, Perms::Read))
        return fail(call, code);
    return answered(SimReplies::settings(account_), false);
}

RestOutcome SimRestApi::addTask(Call& call) {
    if (const int code = authorize(call, Perms::Write))
        return fail(call, code);
    if (const int code = checkTimeline(call))
        return fail(call, code);
    const auto listId = call.get("list_id");
    // An absent list_id means the default list; a given but unknown one, or no default list, gives
    // 320.
    SimList* list = listId ? account_.findList(*listId) : account_.defaultList();
    if (list == nullptr)
        return fail(call, 320);
    const std::string name = call.get("name").value_or("");
    // A name that is empty or only whitespace is refused with 4000 before anything is added.
    if (name.find_first_not_of(" \t\r\n") == std::string::npos)
        return fail(call, 4000);
    // Smart Add is documented for "1" only; any other value adds the name as written.
    SmartAddResult parsed{name, {}, ""};
    // Smart Add reads the name, tags and due against the current time in the account's zone.
    if (call.get("parse") == "1")
        parsed = smartAdd(name, clock_.now(), account_.zone());
    const SeriesRef added =
        account_.addSeries(*list, parsed.name, parsed.tags, parsed.due, clock_.nowText());
    // A new series is reported as not undoable; the reply shows its first task.
    return answered(SimReplies::taskChange(account_.newId(), SimReplies::Undo::No, *added.list,
                                           *added.series, {&added.series->tasks.front()}),
                    true);
}

// complete returns where the completed task now lives and where the next occurrence went. When
// that occurrence is in the same series it is the last task there and is shown too: a repeating
// series with one task at index 0 replies with tasks 0 and 1.
int SimRestApi::doComplete(Call&, TaskAt& at) {
    // Completing a completed task changes nothing, as at the service.
    if (!at.ref.series->tasks[at.index].completed.empty()) {
        at.changed = false;
        return 0;
    }
    const SimAccount::Completion done = account_.complete(at.ref, at.index, clock_.nowText());
    at.ref = done.completed;
    at.shown = {at.index};
    if (done.next.series == done.completed.series)
        at.shown.push_back(done.next.series->tasks.size() - 1);
    return 0;
}

// Changes the account only when the task was completed.
int SimRestApi::doUncomplete(Call&, TaskAt& at) {
    std::string& completed = at.ref.series->tasks[at.index].completed;
    at.changed = !completed.empty();
    completed.clear();
    return 0;
}

// The task stays in its vector with a deletion time; findTask and series() skip it afterwards.
int SimRestApi::doDelete(Call&, TaskAt& at) {
    at.ref.series->tasks[at.index].deleted = clock_.nowText();
    return 0;
}

// A blank name returns 4000, which changeTask turns into a failure before the modified time is
// stamped.
int SimRestApi::doSetName(Call& call, TaskAt& at) {
    const std::string name = call.get("name").value_or("");
    if (name.find_first_not_of(" \t\r\n") == std::string::npos)
        return 4000;
    at.ref.series->name = name;
    return 0;
}

namespace {

// "a, b,,c" -> a, b, c: blanks around a tag and empty tags dropped, each tag once.
std::vector<std::string> tagList(const std::string& text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string raw = text.substr(start, comma - start);
        const auto first = raw.find_first_not_of(" \t");
        if (first != std::string::npos) {
            std::string tag = raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
            if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                tags.push_back(std::move(tag));
        }
        start = comma + 1;
    }
    return tags;
}

} // namespace

// Replaces the tags outright, so an absent or empty tags value clears them all.
int SimRestApi::doSetTags(Call& call, TaskAt& at) {
    at.ref.series->tags = tagList(call.get("tags").value_or(""));
    return 0;
}

// Keeps the existing tags in order and appends only the ones not already present.
int SimRestApi::doAddTags(Call& call, TaskAt& at) {
    std::vector<std::string>& tags = at.ref.series->tags;
    for (std::string& tag : tagList(call.get("tags").value_or(""))) {
        if (std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(std::move(tag));
    }
    return 0;
}

int SimRestApi::doRemoveTags(Call& call, TaskAt& at) {
    const std::vector<std::string> gone = tagList(call.get("tags").value_or(""));
    std::erase_if(at.ref.series->tags, [&](const std::string& tag) {
        return std::find(gone.begin(), gone.end(), tag) != gone.end();
    });
    return 0;
}

// An empty due clears the due and its time flag. parse=1 reads natural language against now, and
// otherwise the due is read as ISO with has_due_time deciding the time flag, both in the account's
// zone.
int SimRestApi::doSetDueDate(Call& call, TaskAt& at) {
    SimTask& task = at.ref.series->tasks[at.index];
    const std::string text = call.get("due").value_or("");
    if (text.empty()) {
        task.due.clear();
        task.hasDueTime = "0";
        return 0;
    }
    const auto value = call.get("parse") == "1"
                           ? SimDue::natural(text, clock_.now(), account_.zone())
                           : SimDue::iso(text, call.get("has_due_time") == "1", account_.zone());
    if (!value) {
        // The service keeps the due it had; the log says why.
        at.changed = false;
        at.remark = "due not understood";
        return 0;
    }
    task.due = value->due;
    task.hasDueTime = value->hasDueTime;
    return 0;
}

// Anything but "1", "2" or "3", e.g. "0", "4" or an absent value, is stored as "N".
int SimRestApi::doSetPriority(Call& call, TaskAt& at) {
    const std::string priority = call.get("priority").value_or("");
    at.ref.series->tasks[at.index].priority =
        priority == "1" || priority == "2" || priority == "3" ? priority : "N";
    return 0;
}

// An unknown target gives 320, and the task's own list gives 4010. The ref is replaced with
// moveSeries' result, so changeTask stamps and reports the series where it now lives.
int SimRestApi::doMoveTo(Call& call, TaskAt& at) {
    SimList* to = account_.findList(call.get("to_list_id").value_or(""));
    if (to == nullptr)
        return 320;
    if (to == at.ref.list)
        return 4010;
    at.ref = account_.moveSeries(at.ref, *to);
    return 0;
}

// Runs the same checks as changeTask, but replies with the note and a transaction rather than the
// series. It calls newId twice, once for the note's id and once for the transaction's.
RestOutcome SimRestApi::addNote(Call& call) {
    if (const int code = authorize(call, Perms::Write))
        return fail(call, code);
    if (const int code = checkTimeline(call))
        return fail(call, code);
    TaskAt at;
    if (const int code = findTask(call, "list_id", at))
        return fail(call, code);
    const std::string now = clock_.nowText();
    SimNote note{account_.newId(), now, now, call.get("note_title").value_or(""),
                 call.get("note_text").value_or("")};
    at.ref.series->notes.push_back(note);
    at.ref.series->modified = now;
    account_.changed(*at.ref.series);
    Dict fields;
    fields.append("note", SimReplies::note(note));
    fields.append("transaction", SimReplies::transaction(account_.newId(), SimReplies::Undo::Yes));
    fields.finishAppending();
    return answered(SimReplies::ok(std::move(fields)), true);
}

} // namespace corvane::rtmsim
