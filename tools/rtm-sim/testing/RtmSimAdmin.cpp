#include "RtmSimAdmin.h"

#include "json/QVJSON.h"
#include <httplib.h>
#include <thread>

namespace corvane::testing {

namespace {

std::optional<Value> readReply(const httplib::Result& result) {
    // A missing result means no connection or no answer; any non-200 status is treated the same
    // way, so callers never see an error body.
    if (!result || result->status != 200)
        return std::nullopt;
    return QVJSON().objectWithString(result->body);
}

// Empty when the reply is absent, lacks the key or holds a non-string there, which is how addList
// and addTask report a refusal.
std::string field(const std::optional<Value>& reply, const char* key) {
    if (!reply)
        return {};
    const Value* v = reply->get(key);
    return v != nullptr ? std::string(v->stringOr("")) : std::string();
}

} // namespace

std::optional<Value> RtmSimAdmin::get(const std::string& page) const {
    httplib::Client client("127.0.0.1", port_);
    return readReply(client.Get(("/admin/" + page).c_str()));
}

std::optional<Value> RtmSimAdmin::post(const std::string& operation, const Value& body) const {
    httplib::Client client("127.0.0.1", port_);
    // A body that cannot be serialized is sent as an empty JSON object.
    const std::string text = JSONRepresentation(body).value_or("{}");
    return readReply(client.Post(("/admin/" + operation).c_str(), text, "application/json"));
}

Array RtmSimAdmin::requests() const {
    const auto log = get("log");
    if (!log || log->get("requests") == nullptr || !log->get("requests")->isArray())
        return {};
    // An absent log, or one whose "requests" is missing or not an array, gives an empty array.
    return *log->get("requests")->array();
}

std::vector<std::string> RtmSimAdmin::methodsCalled() const {
    std::vector<std::string> out;
    for (const Value& entry : requests())
        out.emplace_back(entry.get("method") != nullptr ? entry.get("method")->stringOr("") : "");
    return out;
}

bool RtmSimAdmin::setFault(const std::string& kind, int count, const std::string& method,
                           bool carryOut) const {
    // Every argument is sent as given, even count 0 and an empty method.
    return setFault(
        Dict{{"kind", kind}, {"count", count}, {"method", method}, {"carry_out", carryOut}});
}

bool RtmSimAdmin::waitUntilHeld(int n, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms; a failed read or a non-integer "held" just retries, and a zero timeout
    // returns false without asking once.
    while (std::chrono::steady_clock::now() < deadline) {
        std::int64_t held = 0;
        if (auto state = get("fault"); state && state->get("held") != nullptr &&
                                       state->get("held")->toInteger(held) && held >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string RtmSimAdmin::addList(const std::string& name) const {
    return field(post("lists/add", Dict{{"name", name}}), "list_id");
}

std::string RtmSimAdmin::addTask(const std::string& listId, const std::string& name,
                                 const std::vector<std::string>& tags,
                                 const std::string& due) const {
    Array tagValues(tags.begin(), tags.end());
    return field(post("tasks/add", Dict{{"list_id", listId},
                                        {"name", name},
                                        {"tags", std::move(tagValues)},
                                        {"due", due}}),
                 "taskseries_id");
}

bool RtmSimAdmin::changeTask(const std::string& operation, const std::string& taskSeriesId,
                             Dict fields) const {
    // Set after the caller's fields, so it overrides any taskseries_id they passed.
    fields.set("taskseries_id", taskSeriesId);
    return post("tasks/" + operation, fields).has_value();
}

} // namespace corvane::testing
