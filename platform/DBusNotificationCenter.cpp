#include "DBusNotificationCenter.h"

#include "Log.h"

#include <QDBusMessage>

namespace corvane {

namespace {

// One receiver per subscription: QtDBus delivers signals to slots only.
class SignalReceiver : public QObject {
    Q_OBJECT
public:
    explicit SignalReceiver(NotificationCenter::Handler handler) : handler_(std::move(handler)) {}

public slots:
    void handle() { handler_(); }

private:
    NotificationCenter::Handler handler_;
};

} // namespace

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection)
    : connection_(std::move(connection)) {
    if (!connection_.isConnected())
        Log::line("cannot reach the session bus: " +
                  connection_.lastError().message().toStdString() +
                  "; notifications are neither sent nor received");
}

DBusNotificationCenter::~DBusNotificationCenter() = default;

void DBusNotificationCenter::post(std::string_view name) {
    QDBusMessage signal = QDBusMessage::createSignal(
        path, interface, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    if (!connection_.send(signal))
        Log::line("could not post notification " + std::string(name) + " on the session bus");
}

void DBusNotificationCenter::subscribe(std::string_view name, Handler handler) {
    auto receiver = std::make_unique<SignalReceiver>(std::move(handler));
    const bool ok = connection_.connect(
        QString(), path, interface,
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), receiver.get(),
        SLOT(handle()));
    if (!ok)
        Log::line("could not subscribe to notification " + std::string(name));
    receivers_.push_back(std::move(receiver));
}

} // namespace corvane

#include "DBusNotificationCenter.moc"
