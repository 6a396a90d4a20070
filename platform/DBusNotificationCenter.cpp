#include "DBusNotificationCenter.h"

#include "Log.h"

#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

namespace corvane {

namespace {

// One receiver per subscription: QtDBus delivers signals to slots only.
//
// The handler runs from the event loop, once for a burst: while the agent
// syncs, its loop stands still and signals pile up on the socket; when it
// turns again they arrive together, and fifty "SyncNow" sent during one
// cycle must make one more cycle, not fifty. A signal that comes once the
// handler runs counts again.
class SignalReceiver : public QObject {
    Q_OBJECT
  public:
    explicit SignalReceiver(NotificationCenter::Handler handler) : handler_(std::move(handler)) {}

  public slots:
    void handle() {
        if (pending_)
            return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                handler_();
            },
            Qt::QueuedConnection);
    }

  private:
    NotificationCenter::Handler handler_;
    bool pending_ = false;
};

} // namespace

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection)
    : connection_(std::move(connection)) {
    if (!connection_.isConnected())
        Log::line(
            "cannot reach the session bus: " + connection_.lastError().message().toStdString() +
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
    const bool ok =
        connection_.connect(QString(), path, interface,
                            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                            receiver.get(), SLOT(handle()));
    if (!ok)
        Log::line("could not subscribe to notification " + std::string(name));
    receivers_.push_back(std::move(receiver));
}

bool DBusNotificationCenter::waitUntilSubscribed(std::chrono::milliseconds timeout) {
    // Match rules reach the bus asynchronously. A probe signal sent only to
    // ourselves comes back once every rule made before it is in place.
    static constexpr const char* probe = "SubscriptionProbe";
    QEventLoop loop;
    bool arrived = false;
    SignalReceiver receiver([&] {
        arrived = true;
        loop.quit();
    });
    if (!connection_.connect(QString(), path, interface, probe, &receiver, SLOT(handle())))
        return false;
    connection_.send(
        QDBusMessage::createTargetedSignal(connection_.baseService(), path, interface, probe));
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!arrived)
        loop.exec();
    connection_.disconnect(QString(), path, interface, probe, &receiver, SLOT(handle()));
    return arrived;
}

} // namespace corvane

#include "DBusNotificationCenter.moc"
