#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// The six notifications that pass between the settings panel and the agent.
namespace notification {
inline constexpr std::string_view SyncNow = "SyncNow";
inline constexpr std::string_view ProgramDataHasUpdated = "ProgramDataHasUpdated";
inline constexpr std::string_view SyncStarted = "SyncStarted";
inline constexpr std::string_view ListsReceived = "ListsReceived";
inline constexpr std::string_view SyncEnded = "SyncEnded";
inline constexpr std::string_view CheckForUpdates = "CheckForUpdates";
} // namespace notification

// System-wide notifications without object or user information; a
// notification that nobody observes is lost.
class NotificationCenter {
public:
    using Handler = std::function<void()>;
    virtual ~NotificationCenter() = default;
    virtual void post(std::string_view name) = 0;
    virtual void subscribe(std::string_view name, Handler handler) = 0;
};

} // namespace corvane
