/*
 * Shows each alert with an asynchronous Notify call and matches the answers to it by notification
 * id. show keeps the pending call in calls_. replied runs when the call returns and files the
 * alert under its id in waiting_, unless an ActionInvoked or NotificationClosed for that id came
 * first; answer kept those in early_ while calls were pending. answer removes the waiting entry
 * and calls its callback once. A repeat of a waiting message passes the old id as replaces_id, so
 * the old callback is dropped uncalled.
 */
#include "DBusUserAlert.h"

#include "Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <optional>

namespace corvane {

namespace {

// QtDBus delivers signals to slots only.
class NotificationSignals : public QObject {
    Q_OBJECT
  public:
    // Set by the constructor before the slots are connected; each slot calls its function
    // unchecked.
    std::function<void(unsigned, const QString&)> onAction;
    std::function<void(unsigned)> onClosed;

  public slots:
    void actionInvoked(uint id, const QString& key) { onAction(id, key); }
    // The close reason is ignored: any close counts as the second answer. After an action, the
    // entry is already gone, so a close that follows finds nothing waiting.
    void notificationClosed(uint id, uint) { onClosed(id); }
};

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

DBusUserAlert::DBusUserAlert(QString applicationName, QDBusConnection connection)
    : applicationName_(std::move(applicationName)), connection_(std::move(connection)) {
    auto receiver = std::make_unique<NotificationSignals>();
    receiver->onAction = [this](unsigned id, const QString& key) {
        // Any action key other than firstAction, secondAction included, maps to the second answer.
        answer(id, key == firstAction ? AlertAnswer::First : AlertAnswer::Second);
    };
    receiver->onClosed = [this](unsigned id) { answer(id, AlertAnswer::Second); };
    // Without a connection, nothing is subscribed, and show answers Second at once instead.
    if (connection_.isConnected()) {
        connection_.connect(QString(), path, interface, "ActionInvoked", receiver.get(),
                            SLOT(actionInvoked(uint, QString)));
        connection_.connect(QString(), path, interface, "NotificationClosed", receiver.get(),
                            SLOT(notificationClosed(uint, uint)));
    }
    receiver_ = std::move(receiver);
}

DBusUserAlert::~DBusUserAlert() = default;

// A linear scan that removes the first entry with this message. The returned 0 makes Notify create
// a new notification rather than replace one.
unsigned DBusUserAlert::takeWaiting(const std::string& message) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->second.message == message) {
            const unsigned id = it->first;
            waiting_.erase(it);
            return id;
        }
    }
    return 0;
}

// emplace keeps an earlier answer for the same id, so the first answer that arrives for an id
// wins.
void DBusUserAlert::answer(unsigned id, AlertAnswer answer) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) {
        // The answer may overtake the reply that tells the id; kept while a
        // reply is due. Other programs' notifications land here too.
        if (!calls_.empty())
            early_.emplace(id, answer);
        return;
    }
    // The callback is moved out and the entry erased before the call. A callback that shows the
    // same message again therefore does not find and replace its own finished entry.
    Answered answered = std::move(it->second.answered);
    waiting_.erase(it);
    answered(answer);
}

void DBusUserAlert::show(const AlertTexts& texts, Answered answered) {
    if (!connection_.isConnected()) {
        Log::line("cannot show the notification \"" + texts.message +
                  "\": no session bus; taking \"" + texts.secondButton + "\"");
        answered(AlertAnswer::Second);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    const QStringList actions{firstAction, text(texts.firstButton), secondAction,
                              text(texts.secondButton)};
    QVariantMap hints;
    hints["urgency"] = QVariant::fromValue<uchar>(1);
    if (!texts.iconPath.empty())
        hints["image-path"] = text(texts.iconPath);
    // No time-out: the question stays until the user answers it.
    call << applicationName_ << takeWaiting(texts.message) << text(texts.iconPath)
         << text(texts.message) << text(texts.informativeText) << actions << hints << 0;
    // asyncCall returns at once; the watcher emits finished from the event loop when the reply
    // arrives.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(connection_.asyncCall(call));
    QDBusPendingCallWatcher* key = watcher.get();
    // texts is captured by value because the caller's copy need not outlive the call. The
    // connection lives in receiver_'s context, so it ends with receiver_.
    QObject::connect(key, &QDBusPendingCallWatcher::finished, receiver_.get(),
                     [this, key, texts, answered = std::move(answered)]() mutable {
                         replied(key, texts, std::move(answered));
                     });
    calls_.emplace(key, std::move(watcher));
}

void DBusUserAlert::replied(QDBusPendingCallWatcher* key, const AlertTexts& texts,
                            Answered answered) {
    // Deleted once the handler is over: Qt is still inside the watcher.
    auto call = calls_.find(key);
    call->second.release()->deleteLater();
    calls_.erase(call);
    // key still points to a live watcher here, because its deletion was only scheduled.
    const QDBusPendingReply<uint> reply = *key;
    std::optional<AlertAnswer> early;
    if (!reply.isError()) {
        // early_ is not erased per id. It may hold answers for ids of other pending calls, so it
        // is emptied only once no call is pending.
        if (auto it = early_.find(reply.value()); it != early_.end())
            early = it->second;
    }
    if (calls_.empty())
        early_.clear();
    if (reply.isError()) {
        Log::line("no desktop notification service answered (" +
                  reply.error().message().toStdString() + "); taking \"" + texts.secondButton +
                  "\" for \"" + texts.message + "\"");
        answered(AlertAnswer::Second);
    } else if (early) {
        answered(*early);
    } else {
        // The message is stored so that a later show of the same message can replace this
        // notification.
        waiting_[reply.value()] = {texts.message, std::move(answered)};
    }
}

} // namespace corvane

#include "DBusUserAlert.moc"
