#pragma once

#include "NotificationCenter.h"

#include <QDBusConnection>
#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

namespace corvane {

// The six notifications as signals on the session bus: path
// /org/corvane/Corvane, interface org.corvane.Corvane, member = the name,
// no arguments.
class DBusNotificationCenter : public NotificationCenter {
  public:
    static constexpr const char* path = "/org/corvane/Corvane";
    static constexpr const char* interface = "org.corvane.Corvane";

    explicit DBusNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus());
    ~DBusNotificationCenter() override;

    bool isConnected() const { return connection_.isConnected(); }
    void post(std::string_view name) override;
    void subscribe(std::string_view name, Handler handler) override;
    // Returns once the bus delivers what was subscribed so far (false on
    // time-out), so that "started" means ready to answer.
    bool waitUntilSubscribed(std::chrono::milliseconds timeout);

  private:
    QDBusConnection connection_;
    std::vector<std::unique_ptr<QObject>> receivers_;
};

} // namespace corvane
