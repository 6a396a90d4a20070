/*
 * Checks that a decoded service reply has the shape later readers expect, returning an empty
 * string when it does and otherwise a message naming the first problem found. answerProblem checks
 * the transfer, HTTP status, decoding and stat; listsProblem and taskListProblem build on it and
 * then walk lists, task series and tasks, using folded to treat the service's single-object and
 * array forms alike.
 */
#include "ReplyShape.h"

#include <span>
#include <vector>

namespace corvane {

namespace {

// The service folds one element into an object and several into an array.
// nullopt when value is neither (null, a string, an array holding anything
// but objects); an empty array is no elements.
std::optional<std::vector<const QVJsonNode*>> folded(const QVJsonNode& value) {
    std::vector<const QVJsonNode*> out;
    if (value.isDict()) {
        // A single object is one element; the pointers refer into value, which must outlive the
        // result.
        out.push_back(&value);
        return out;
    }
    if (!value.isArray())
        return std::nullopt;
    for (const QVJsonNode& element : value.elements()) {
        if (!element.isDict())
            return std::nullopt;
        out.push_back(&element);
    }
    return out;
}

// With nonEmpty false an empty string passes, as for names; with the default, "" counts as
// missing.
bool hasText(const QVJsonNode& object, std::string_view key, bool nonEmpty = true) {
    const QVJsonNode* v = object.get(key);
    return v != nullptr && v->isString() && (!nonEmpty || !v->stringOr("").empty());
}

// Optional strings: absent or a string.
bool optionalText(const QVJsonNode& object, std::string_view key) {
    const QVJsonNode* v = object.get(key);
    return v == nullptr || v->isString();
}

// [] for none; {"tag": "x"} or {"tag": ["x", "y"]}.
bool tagsSound(const QVJsonNode& series) {
    const QVJsonNode* tags = series.get("tags");
    if (tags == nullptr || (tags->isArray() && tags->elements().empty()))
        return true;
    if (!tags->isDict())
        return false;
    // A tags object must hold "tag": {"tags": {}} is refused, while a missing "tags" or [] passes.
    const QVJsonNode* tag = tags->get("tag");
    if (tag == nullptr || tag->isString())
        return tag != nullptr;
    if (!tag->isArray())
        return false;
    for (const QVJsonNode& t : tag->elements())
        if (!t.isString())
            return false;
    return true;
}

// Checks run id, then name and modified, then tags, then tasks, and the first failure is returned;
// a series needs at least one task.
std::string seriesProblem(const QVJsonNode& series) {
    if (!hasText(series, "id"))
        return "a task series without a string id";
    // hasText has just confirmed that id is a string.
    const std::string where = "task series " + std::string(series.get("id")->stringOr(""));
    if (!hasText(series, "name", false) || !optionalText(series, "modified"))
        return where + " has no name or an unusable modified time";
    if (!tagsSound(series))
        return where + " has tags of an unknown shape";
    const QVJsonNode* taskValue = series.get("task");
    // A missing task, a shape folded rejects, and an empty array all give "has no task".
    const auto tasks = taskValue != nullptr ? folded(*taskValue) : std::nullopt;
    if (!tasks || tasks->empty())
        return where + " has no task";
    for (const QVJsonNode* task : *tasks)
        if (!hasText(*task, "id") || !optionalText(*task, "due") ||
            !optionalText(*task, "completed"))
            return where + " has a task without a string id, or with unusable dates";
    return {};
}

std::string listProblem(const QVJsonNode& list) {
    if (!hasText(list, "id"))
        return "a list without a string id";
    const QVJsonNode* seriesValue = list.get("taskseries");
    // A list with no taskseries key holds no series and passes.
    if (seriesValue == nullptr)
        return {};
    const auto series = folded(*seriesValue);
    if (!series)
        return "list " + std::string(list.get("id")->stringOr("")) +
               " holds task series of an unknown shape";
    for (const QVJsonNode* one : *series)
        if (std::string problem = seriesProblem(*one); !problem.empty())
            return problem;
    return {};
}

} // namespace

std::string ReplyShape::answerProblem(const RtmReply& reply) {
    if (!reply.transferred())
        return "no reply: " + reply.failure();
    // Any status outside 200–299, such as 503, fails here before the body is looked at.
    if (reply.httpStatus() < 200 || reply.httpStatus() > 299)
        return "HTTP status " + std::to_string(reply.httpStatus());
    if (!reply.decoded())
        return reply.problem();
    // A service error is reported ahead of the generic stat check so the message carries its code
    // and text.
    if (auto error = reply.serviceError())
        return "the service refused: " + error->code + " " + error->message;
    if (!reply.isOk())
        return "the reply does not say \"stat\": \"ok\"";
    return {};
}

std::string ReplyShape::listsProblem(const RtmReply& reply) {
    if (std::string problem = answerProblem(reply); !problem.empty())
        return problem;
    const QVJsonNode* listValue = reply.at("rsp.lists.list");
    // A missing rsp.lists.list is a problem, but an empty array passes as no lists.
    const auto lists = listValue != nullptr ? folded(*listValue) : std::nullopt;
    if (!lists)
        return "\"lists\" holds no list of the expected shape";
    for (const QVJsonNode* list : *lists)
        if (!hasText(*list, "id") || !hasText(*list, "name", false))
            return "a list without a string id or name";
    return {};
}

std::string ReplyShape::taskListProblem(const RtmReply& reply) {
    if (std::string problem = answerProblem(reply); !problem.empty())
        return problem;
    const QVJsonNode* tasks = reply.at("rsp.tasks");
    if (tasks == nullptr)
        return "the reply holds no \"tasks\"";
    // No lists at all: [] by the service's folding, or an object without "list".
    if (tasks->isArray() && tasks->elements().empty())
        return {};
    if (!tasks->isDict())
        return "\"tasks\" is neither an object nor empty";
    const QVJsonNode* listValue = tasks->get("list");
    if (listValue == nullptr)
        return {};
    const auto lists = folded(*listValue);
    if (!lists)
        return "\"tasks\".\"list\" is not a list or an array of lists";
    // Each list is checked in order and the first problem stops the walk.
    for (const QVJsonNode* list : *lists)
        if (std::string problem = listProblem(*list); !problem.empty())
            return problem;
    return {};
}

} // namespace corvane
