#include "SimRestApi.h"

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

std::optional<std::string> param(const QueryParams& params, std::string_view name) {
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Frobs and tokens: 40 random hexadecimal digits, like the service's.
std::string freshSecret() {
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
    return {std::move(reply), "", "ok", changed, nullptr};
}

} // namespace

struct SimRestApi::Call {
    const QueryParams& params;
    std::string method;
    const SimToken* token = nullptr;

    std::optional<std::string> get(std::string_view name) const { return param(params, name); }
};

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
    case 4000:
        return "Task name provided is invalid.";
    default:
        return "Unknown error";
    }
}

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
    if (code == 112)
        message = "Method \"" + call.method + "\" not found";
    return {SimReplies::failure(code, message), call.method, "fail " + std::to_string(code), false,
            nullptr};
}

RestOutcome SimRestApi::handle(const QueryParams& params) {
    Call call{params, param(params, "method").value_or(""), nullptr};
    if (const int code = checkSignature(params))
        return fail(call, code);
    if (param(params, "format").value_or("json") != "json")
        return fail(call, 111);
    return dispatch(call);
}

RestOutcome SimRestApi::dispatch(Call& call) {
    using Handler = RestOutcome (SimRestApi::*)(Call&);
    static const std::pair<std::string_view, Handler> methods[] = {
        {"rtm.auth.getFrob", &SimRestApi::getFrob},
        {"rtm.auth.getToken", &SimRestApi::getToken},
        {"rtm.auth.checkToken", &SimRestApi::checkToken},
        {"rtm.timelines.create", &SimRestApi::createTimeline},
        {"rtm.lists.getList", &SimRestApi::getLists},
        {"rtm.tasks.getList", &SimRestApi::getTasks},
        {"rtm.tasks.add", &SimRestApi::addTask},
        {"rtm.tasks.complete", &SimRestApi::completeTask},
        {"rtm.tasks.delete", &SimRestApi::deleteTask},
    };
    for (const auto& [name, handler] : methods) {
        if (name == call.method) {
            RestOutcome outcome = (this->*handler)(call);
            outcome.method = call.method;
            return outcome;
        }
    }
    return fail(call, 112);
}

int SimRestApi::authorize(Call& call, Perms perms) {
    call.token = account_.findToken(call.get("auth_token").value_or(""));
    if (call.token == nullptr)
        return 98;
    return call.token->perms >= perms ? 0 : 99;
}

int SimRestApi::checkTimeline(const Call& call) const {
    return account_.hasTimeline(call.get("timeline").value_or("")) ? 0 : 300;
}

int SimRestApi::findTask(const Call& call, SimList*& list, SimSeries*& series, SimTask*& task) {
    list = account_.findList(call.get("list_id").value_or(""));
    if (list == nullptr)
        return 320;
    const std::string seriesId = call.get("taskseries_id").value_or("");
    auto it = std::find_if(list->series.begin(), list->series.end(),
                           [&](const SimSeries& s) { return s.id == seriesId; });
    if (it == list->series.end())
        return 340;
    series = &*it;
    task = SimAccount::findTask(*series, call.get("task_id").value_or(""));
    return task != nullptr && task->deleted.empty() ? 0 : 340;
}

RestOutcome SimRestApi::getFrob(Call&) {
    SimFrob frob;
    frob.frob = freshSecret();
    account_.frobs.push_back(frob);
    return answered(SimReplies::ok(Dict{{"frob", frob.frob}}), false);
}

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
    call.token = account_.findToken(call.get("auth_token").value_or(""));
    if (call.token == nullptr)
        return fail(call, 98);
    return answered(SimReplies::auth(account_, *call.token), false);
}

RestOutcome SimRestApi::createTimeline(Call& call) {
    if (const int code = authorize(call, Perms::Read))
        return fail(call, code);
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
    if (auto listId = call.get("list_id"); listId && !listId->empty()) {
        const SimList* only = account_.findList(*listId);
        if (only == nullptr)
            return fail(call, 320);
        return answered(SimReplies::tasks(account_, only), false);
    }
    return {Value(), call.method, "ok", false, taskList_.write(account_)};
}

RestOutcome SimRestApi::addTask(Call& call) {
    if (const int code = authorize(call, Perms::Write))
        return fail(call, code);
    if (const int code = checkTimeline(call))
        return fail(call, code);
    const auto listId = call.get("list_id");
    SimList* list = listId ? account_.findList(*listId) : account_.defaultList();
    if (list == nullptr)
        return fail(call, 320);
    const std::string name = call.get("name").value_or("");
    if (name.find_first_not_of(" \t\r\n") == std::string::npos)
        return fail(call, 4000);
    // Smart Add is documented for "1" only.
    SmartAddResult parsed{name, {}, ""};
    if (call.get("parse") == "1")
        parsed = smartAdd(name, clock_.now());
    const SeriesRef added =
        account_.addSeries(*list, parsed.name, parsed.tags, parsed.due, clock_.nowText());
    return answered(SimReplies::taskChange(account_.newId(), *added.list, *added.series,
                                           added.series->tasks.front()),
                    true);
}

RestOutcome SimRestApi::completeTask(Call& call) {
    if (const int code = authorize(call, Perms::Write))
        return fail(call, code);
    if (const int code = checkTimeline(call))
        return fail(call, code);
    SimList* list = nullptr;
    SimSeries* series = nullptr;
    SimTask* task = nullptr;
    if (const int code = findTask(call, list, series, task))
        return fail(call, code);
    // Completing a completed task changes nothing, as at the service.
    if (task->completed.empty()) {
        task->completed = clock_.nowText();
        series->modified = task->completed;
        account_.changed(*series);
    }
    return answered(SimReplies::taskChange(account_.newId(), *list, *series, *task), true);
}

RestOutcome SimRestApi::deleteTask(Call& call) {
    if (const int code = authorize(call, Perms::Delete))
        return fail(call, code);
    if (const int code = checkTimeline(call))
        return fail(call, code);
    SimList* list = nullptr;
    SimSeries* series = nullptr;
    SimTask* task = nullptr;
    if (const int code = findTask(call, list, series, task))
        return fail(call, code);
    task->deleted = clock_.nowText();
    series->modified = task->deleted;
    account_.changed(*series);
    return answered(SimReplies::taskChange(account_.newId(), *list, *series, *task), true);
}

} // namespace corvane::rtmsim
