#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The program's identity at the service: the key travels with every request,
// the secret only heads the signing string.
struct ServiceCredentials {
    std::string apiKey;
    std::string sharedSecret;
};

// Which of the service's two locations a request is addressed to.
enum class ServiceEndpoint { Rest, AuthPage };

struct RequestParameter {
    std::string name;
    std::string value;
};

// The ids that name one task at the service.
struct TaskIds {
    std::string listId;
    std::string taskSeriesId;
    std::string taskId;
};

// One signed request to the service: every method the system calls, and the
// authorization page. It knows each method's parameters and the order they
// travel in; the signature is computed over the raw values sorted by name,
// while the URL carries each name and value percent-encoded on its own.
class ServiceRequest {
  public:
    static ServiceRequest getFrob();
    static ServiceRequest getToken(std::string frob);
    static ServiceRequest checkToken(std::string authToken);
    static ServiceRequest createTimeline(std::string authToken);
    static ServiceRequest getLists(std::string authToken);
    static ServiceRequest getTasks(std::string authToken);
    // Without Smart Add: the service keeps the name exactly as written.
    static ServiceRequest addTask(std::string authToken, std::string listId, std::string name,
                                  std::string timeline);
    static ServiceRequest deleteTask(std::string authToken, TaskIds task, std::string timeline);
    static ServiceRequest completeTask(std::string authToken, TaskIds task, std::string timeline);
    static ServiceRequest uncompleteTask(std::string authToken, TaskIds task, std::string timeline);
    static ServiceRequest setName(std::string authToken, TaskIds task, std::string name,
                                  std::string timeline);
    // The tags joined by ","; none clears them.
    static ServiceRequest setTags(std::string authToken, TaskIds task,
                                  const std::vector<std::string>& tags, std::string timeline);
    // due in ISO 8601 ("2028-03-15" or "2028-03-15T16:30:00Z"), not parsed;
    // "" clears the due.
    static ServiceRequest setDueDate(std::string authToken, TaskIds task, std::string due,
                                     bool hasDueTime, std::string timeline);
    // priority "1", "2", "3", or "N" for none.
    static ServiceRequest setPriority(std::string authToken, TaskIds task, std::string priority,
                                      std::string timeline);
    // The account's settings, its time zone among them.
    static ServiceRequest getSettings(std::string authToken);
    // Moves the whole series from task.listId to toListId.
    static ServiceRequest moveTo(std::string authToken, TaskIds task, std::string toListId,
                                 std::string timeline);
    // The page where the user approves a frob in the browser.
    static ServiceRequest authPage(std::string frob);

    ServiceEndpoint endpoint() const;
    // How long the whole transfer of its reply may take.
    std::chrono::milliseconds timeLimit() const;
    // The method name ("rtm.tasks.add"); empty for the authorization page.
    std::string_view method() const;

    // Every parameter but api_sig, in the order the URL carries them.
    std::vector<RequestParameter> parameters(const ServiceCredentials& credentials) const;
    // The shared secret, then each parameter's name and raw value, sorted by name.
    std::string signingString(const ServiceCredentials& credentials) const;
    std::string signature(const ServiceCredentials& credentials) const;
    // endpointUrl + "?" + the encoded parameters, api_sig last.
    std::string url(std::string_view endpointUrl, const ServiceCredentials& credentials) const;

    // UTF-8 percent-encoding that leaves only RFC 3986's unreserved characters
    // (letters, digits, "-", ".", "_", "~") as they are.
    static std::string percentEncode(std::string_view text);

  private:
    enum class Kind {
        GetFrob,
        GetToken,
        CheckToken,
        CreateTimeline,
        GetLists,
        GetTasks,
        AddTask,
        DeleteTask,
        CompleteTask,
        UncompleteTask,
        SetName,
        SetTags,
        SetDueDate,
        SetPriority,
        GetSettings,
        MoveTo,
        AuthPage
    };
    ServiceRequest(Kind kind, std::vector<RequestParameter> arguments);
    static ServiceRequest forTask(Kind kind, std::string authToken, TaskIds task,
                                  std::string timeline);

    Kind kind_;
    std::vector<RequestParameter> arguments_; // the method's own parameters
};

} // namespace corvane
