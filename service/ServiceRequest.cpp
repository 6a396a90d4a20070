/*
 * Turns each service call into its method name, its parameter list, a signature and a URL. Each
 * factory stores only the values the caller supplies, keyed by name; layoutOf maps the request's
 * Kind to a method name and a fixed list of parameter names in URL order. parameters() walks that
 * list, filling api_key, format and method itself and the rest from the stored arguments.
 * signingString sorts the same list by name behind the shared secret, signature hashes it with
 * MD5, and url appends the percent-encoded list with api_sig last.
 */
#include "ServiceRequest.h"

#include "MD5Gen.h"

#include <algorithm>
#include <span>

namespace corvane {

namespace {

using Names = std::span<const std::string_view>;

// URL order of each method's parameters. The service does not care about the
// order in the URL; the signature sorts them by name anyway.
constexpr std::string_view frobOrder[] = {"api_key", "format", "method", "perms"};
// Each list names parameters in URL order; api_key, format and method are filled by parameters()
// itself, and any other name is taken from the request's arguments.
constexpr std::string_view getTokenOrder[] = {"api_key", "format", "frob", "method"};
constexpr std::string_view checkTokenOrder[] = {"api_key", "auth_token", "format", "method"};
// Shared by the four methods that need only the token; format comes last here, which changes the
// URL but not the signature.
constexpr std::string_view readOrder[] = {"api_key", "auth_token", "method", "format"};
// No "parse": the name is taken exactly as written; tags and due go with
// their own methods.
constexpr std::string_view addOrder[] = {"api_key", "auth_token", "method", "list_id",
                                         "name",    "timeline",   "format"};
// Delete, complete and uncomplete share this list, since forTask gives them the same arguments.
constexpr std::string_view taskOrder[] = {"api_key", "auth_token",    "method",   "list_id",
                                          "task_id", "taskseries_id", "timeline", "format"};
constexpr std::string_view setNameOrder[] = {"api_key", "auth_token", "method",
                                             "list_id", "task_id",    "taskseries_id",
                                             "name",    "timeline",   "format"};
constexpr std::string_view setTagsOrder[] = {"api_key", "auth_token", "method",
                                             "list_id", "task_id",    "taskseries_id",
                                             "tags",    "timeline",   "format"};
constexpr std::string_view setDueOrder[] = {"api_key",  "auth_token",    "method", "list_id",
                                            "task_id",  "taskseries_id", "due",    "has_due_time",
                                            "timeline", "format"};
constexpr std::string_view setPriorityOrder[] = {"api_key",  "auth_token", "method",
                                                 "list_id",  "task_id",    "taskseries_id",
                                                 "priority", "timeline",   "format"};
// The task's list goes out as from_list_id, a name taskOrder lacks, so moveTo builds its own
// arguments.
constexpr std::string_view moveToOrder[] = {"api_key",       "auth_token", "method",
                                            "from_list_id",  "to_list_id", "task_id",
                                            "taskseries_id", "timeline",   "format"};
// No method or format: the authorization page is a browser address, signed over api_key, frob and
// perms only.
constexpr std::string_view authPageOrder[] = {"api_key", "frob", "perms"};

// A method name and a view of its order list; the span refers to the static arrays above, so a
// copied Layout stays valid.
struct Layout {
    std::string_view method;
    Names urlOrder;
};

// kind is the Kind enum's value, used as an index without checks: the rows must stay in the enum's
// order, GetFrob first and AuthPage last, and a new Kind needs its row at the same place.
Layout layoutOf(int kind) {
    static const Layout layouts[] = {
        {"rtm.auth.getFrob", frobOrder},
        {"rtm.auth.getToken", getTokenOrder},
        {"rtm.auth.checkToken", checkTokenOrder},
        {"rtm.timelines.create", readOrder},
        {"rtm.lists.getList", readOrder},
        {"rtm.tasks.getList", readOrder},
        {"rtm.tasks.add", addOrder},
        {"rtm.tasks.delete", taskOrder},
        {"rtm.tasks.complete", taskOrder},
        {"rtm.tasks.uncomplete", taskOrder},
        {"rtm.tasks.setName", setNameOrder},
        {"rtm.tasks.setTags", setTagsOrder},
        {"rtm.tasks.setDueDate", setDueOrder},
        {"rtm.tasks.setPriority", setPriorityOrder},
        {"rtm.settings.getList", readOrder},
        {"rtm.tasks.moveTo", moveToOrder},
        {"", authPageOrder},
    };
    return layouts[kind];
}

// Used by both getFrob and authPage, so the frob and the page ask for the same access.
const char* const permissions = "delete";

} // namespace

ServiceRequest::ServiceRequest(Kind kind, std::vector<RequestParameter> arguments)
    : kind_(kind), arguments_(std::move(arguments)) {}

ServiceRequest ServiceRequest::getFrob() {
    return {Kind::GetFrob, {{"perms", permissions}}};
}

ServiceRequest ServiceRequest::getToken(std::string frob) {
    return {Kind::GetToken, {{"frob", std::move(frob)}}};
}

ServiceRequest ServiceRequest::checkToken(std::string authToken) {
    return {Kind::CheckToken, {{"auth_token", std::move(authToken)}}};
}

ServiceRequest ServiceRequest::createTimeline(std::string authToken) {
    return {Kind::CreateTimeline, {{"auth_token", std::move(authToken)}}};
}

ServiceRequest ServiceRequest::getLists(std::string authToken) {
    return {Kind::GetLists, {{"auth_token", std::move(authToken)}}};
}

ServiceRequest ServiceRequest::getTasks(std::string authToken) {
    return {Kind::GetTasks, {{"auth_token", std::move(authToken)}}};
}

ServiceRequest ServiceRequest::addTask(std::string authToken, std::string listId, std::string name,
                                       std::string timeline) {
    return {Kind::AddTask,
            {{"auth_token", std::move(authToken)},
             {"list_id", std::move(listId)},
             {"name", std::move(name)},
             {"timeline", std::move(timeline)}}};
}

// Shared base for methods addressed to one existing task; the caller's TaskIds are moved from, and
// setName, setTags, setDueDate and setPriority append their extra value afterwards.
ServiceRequest ServiceRequest::forTask(Kind kind, std::string authToken, TaskIds task,
                                       std::string timeline) {
    return {kind,
            {{"auth_token", std::move(authToken)},
             {"list_id", std::move(task.listId)},
             {"task_id", std::move(task.taskId)},
             {"taskseries_id", std::move(task.taskSeriesId)},
             {"timeline", std::move(timeline)}}};
}

ServiceRequest ServiceRequest::deleteTask(std::string authToken, TaskIds task,
                                          std::string timeline) {
    return forTask(Kind::DeleteTask, std::move(authToken), std::move(task), std::move(timeline));
}

ServiceRequest ServiceRequest::completeTask(std::string authToken, TaskIds task,
                                            std::string timeline) {
    return forTask(Kind::CompleteTask, std::move(authToken), std::move(task), std::move(timeline));
}

ServiceRequest ServiceRequest::uncompleteTask(std::string authToken, TaskIds task,
                                              std::string timeline) {
    return forTask(Kind::UncompleteTask, std::move(authToken), std::move(task),
                   std::move(timeline));
}

ServiceRequest ServiceRequest::setName(std::string authToken, TaskIds task, std::string name,
                                       std::string timeline) {
    ServiceRequest request =
        forTask(Kind::SetName, std::move(authToken), std::move(task), std::move(timeline));
    // An argument's place in arguments_ does not matter: parameters() finds each by name and
    // places it by the layout.
    request.arguments_.push_back({"name", std::move(name)});
    return request;
}

ServiceRequest ServiceRequest::setTags(std::string authToken, TaskIds task,
                                       const std::vector<std::string>& tags, std::string timeline) {
    std::string joined;
    // Joined with no spaces: {"home", "work"} gives "home,work", and an empty list gives "", which
    // clears the tags.
    for (const std::string& tag : tags)
        joined += (joined.empty() ? "" : ",") + tag;
    ServiceRequest request =
        forTask(Kind::SetTags, std::move(authToken), std::move(task), std::move(timeline));
    request.arguments_.push_back({"tags", std::move(joined)});
    return request;
}

ServiceRequest ServiceRequest::setDueDate(std::string authToken, TaskIds task, std::string due,
                                          bool hasDueTime, std::string timeline) {
    ServiceRequest request =
        forTask(Kind::SetDueDate, std::move(authToken), std::move(task), std::move(timeline));
    request.arguments_.push_back({"due", std::move(due)});
    // The flag travels as "1" or "0" next to due.
    request.arguments_.push_back({"has_due_time", hasDueTime ? "1" : "0"});
    return request;
}

ServiceRequest ServiceRequest::setPriority(std::string authToken, TaskIds task,
                                           std::string priority, std::string timeline) {
    ServiceRequest request =
        forTask(Kind::SetPriority, std::move(authToken), std::move(task), std::move(timeline));
    request.arguments_.push_back({"priority", std::move(priority)});
    return request;
}

ServiceRequest ServiceRequest::getSettings(std::string authToken) {
    return {Kind::GetSettings, {{"auth_token", std::move(authToken)}}};
}

ServiceRequest ServiceRequest::moveTo(std::string authToken, TaskIds task, std::string toListId,
                                      std::string timeline) {
    return {Kind::MoveTo,
            {{"auth_token", std::move(authToken)},
             {"from_list_id", std::move(task.listId)},
             {"to_list_id", std::move(toListId)},
             {"task_id", std::move(task.taskId)},
             {"taskseries_id", std::move(task.taskSeriesId)},
             {"timeline", std::move(timeline)}}};
}

ServiceRequest ServiceRequest::authPage(std::string frob) {
    return {Kind::AuthPage, {{"frob", std::move(frob)}, {"perms", permissions}}};
}

ServiceEndpoint ServiceRequest::endpoint() const {
    return kind_ == Kind::AuthPage ? ServiceEndpoint::AuthPage : ServiceEndpoint::Rest;
}

std::chrono::milliseconds ServiceRequest::timeLimit() const {
    // The task list holds every task of every list, completed ones included:
    // on a slow line it may take minutes, and nothing else is that large.
    if (kind_ == Kind::GetTasks)
        return std::chrono::minutes(10);
    return std::chrono::minutes(2);
}

// For AuthPage the layout's method is "", so method() is empty there.
std::string_view ServiceRequest::method() const {
    return layoutOf(static_cast<int>(kind_)).method;
}

std::vector<RequestParameter>
ServiceRequest::parameters(const ServiceCredentials& credentials) const {
    // For getLists with key K and token T this yields api_key=K, auth_token=T,
    // method=rtm.lists.getList, format=json, in readOrder's order.
    const Layout layout = layoutOf(static_cast<int>(kind_));
    std::vector<RequestParameter> out;
    out.reserve(layout.urlOrder.size());
    for (std::string_view name : layout.urlOrder) {
        if (name == "api_key") {
            out.push_back({"api_key", credentials.apiKey});
        } else if (name == "format") {
            out.push_back({"format", "json"});
        } else if (name == "method") {
            out.push_back({"method", std::string(layout.method)});
        } else {
            // The first argument of that name wins; a name with no argument goes out with an empty
            // value, and arguments the layout does not name are dropped.
            auto it = std::find_if(arguments_.begin(), arguments_.end(),
                                   [&](const RequestParameter& p) { return p.name == name; });
            out.push_back({std::string(name), it != arguments_.end() ? it->value : std::string()});
        }
    }
    return out;
}

std::string ServiceRequest::signingString(const ServiceCredentials& credentials) const {
    std::vector<RequestParameter> sorted = parameters(credentials);
    // Only names are compared, byte by byte, and no layout names a parameter twice. With secret S,
    // key K and token T, getLists signs "Sapi_keyKauth_tokenTformatjsonmethodrtm.lists.getList".
    std::sort(sorted.begin(), sorted.end(),
              [](const RequestParameter& a, const RequestParameter& b) { return a.name < b.name; });
    std::string text = credentials.sharedSecret;
    for (const RequestParameter& p : sorted) {
        text += p.name;
        text += p.value;
    }
    return text;
}

std::string ServiceRequest::signature(const ServiceCredentials& credentials) const {
    // The hash is taken over raw values, not the percent-encoded ones the URL carries.
    return MD5Gen::returnMD5Hash(signingString(credentials));
}

std::string ServiceRequest::url(std::string_view endpointUrl,
                                const ServiceCredentials& credentials) const {
    std::string out(endpointUrl);
    // The first parameter follows '?' and each later one '&'; every layout has at least one name,
    // so api_sig is always appended after '&'.
    char separator = '?';
    for (const RequestParameter& p : parameters(credentials)) {
        out += separator;
        out += percentEncode(p.name);
        out += '=';
        out += percentEncode(p.value);
        separator = '&';
    }
    out += "&api_sig=";
    out += signature(credentials);
    return out;
}

// Works byte by byte, so a UTF-8 character is encoded one byte at a time: a space gives "%20", and
// the two bytes C3 A9 give "%C3%A9".
std::string ServiceRequest::percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // The high four bits pick the first hex digit and the low four the second: byte 0x2F
            // gives "%2F".
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

} // namespace corvane
