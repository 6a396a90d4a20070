#include "InProcessNotificationCenter.h"

namespace corvane {

void InProcessNotificationCenter::post(std::string_view name) {
    posted_.emplace_back(name);
    auto it = handlers_.find(name);
    if (it == handlers_.end())
        return;
    // Copy: a handler may subscribe further handlers while it runs.
    const std::vector<Handler> handlers = it->second;
    for (const Handler& h : handlers)
        h();
}

void InProcessNotificationCenter::subscribe(std::string_view name, Handler handler) {
    handlers_[std::string(name)].push_back(std::move(handler));
}

} // namespace corvane
