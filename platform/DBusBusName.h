#pragma once

#include <QDBusConnection>
#include <string>

namespace corvane {

// A well-known name on the session bus, owned by at most one process at a
// time. The agent holds "org.corvane.Agent" from the moment it answers
// notifications, so the settings panel can tell that it runs and is ready, and
// a second agent of the same user can tell that it must not start.
class DBusBusName {
  public:
    static constexpr const char* agent = "org.corvane.Agent";

    enum class Claim { Owned, Taken, Failed };

    explicit DBusBusName(std::string name,
                         QDBusConnection connection = QDBusConnection::sessionBus());
    ~DBusBusName(); // gives the name back if this object took it
    DBusBusName(const DBusBusName&) = delete;
    DBusBusName& operator=(const DBusBusName&) = delete;

    // Whether some process owns the name now.
    bool isTaken() const;
    // Never queues behind the owner: a name that is taken stays theirs.
    Claim claim();
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    QDBusConnection connection_;
    bool owned_ = false;
};

} // namespace corvane
