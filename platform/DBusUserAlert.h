#pragma once

#include "UserAlert.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <map>
#include <memory>
#include <string>

namespace corvane {

// An alert as a desktop notification (org.freedesktop.Notifications) with
// the two buttons as its actions. The notification stays until the user
// answers; closing it without choosing is the second answer, and so is a
// session without a notification service (logged). Asking a question that
// is still waiting again replaces its notification; only the new one's
// answer is passed on.
class DBusUserAlert final : public UserAlert {
  public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";
    static constexpr const char* firstAction = "first";
    static constexpr const char* secondAction = "second";

    explicit DBusUserAlert(QString applicationName,
                           QDBusConnection connection = QDBusConnection::sessionBus());
    ~DBusUserAlert() override;

    void show(const AlertTexts& texts, Answered answered) override;
    // Notifications shown and not answered yet.
    std::size_t waitingCount() const { return waiting_.size(); }

  private:
    void answer(unsigned id, AlertAnswer answer);
    void replied(QDBusPendingCallWatcher* call, const AlertTexts& texts, Answered answered);
    // The id of the notification still waiting with this message; 0 if none.
    unsigned takeWaiting(const std::string& message);

    QString applicationName_;
    QDBusConnection connection_;
    std::unique_ptr<QObject> receiver_;
    struct Waiting {
        std::string message;
        Answered answered;
    };
    std::map<unsigned, Waiting> waiting_;   // by notification id
    std::map<unsigned, AlertAnswer> early_; // answers that came before their id
    std::map<QDBusPendingCallWatcher*, std::unique_ptr<QDBusPendingCallWatcher>> calls_;
};

} // namespace corvane
