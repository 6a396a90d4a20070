/*
 * Keeps one panel per user on the session bus. claim exports this object's scriptable Raise slot
 * and tries to own the bus name. If another process already owns the name, claim asks that process
 * to Raise and tells the caller whether to become the panel. release gives up the name and the
 * object so a successor can claim them.
 */
#include "SingleInstance.h"

#include "platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace corvane {

SingleInstance::SingleInstance(QDBusConnection bus) : bus_(std::move(bus)) {}

bool SingleInstance::claim(std::function<void()> raise) {
    raise_ = std::move(raise);
    if (!bus_.isConnected())
        return true;
    if (!bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots))
        Log::line("cannot offer the panel on the session bus; a second start opens a second panel");
    if (bus_.registerService(busName))
        return true;
    const QDBusMessage raiseCall =
        QDBusMessage::createMethodCall(busName, path, "org.corvane.Panel", "Raise");
    // Waits at most 5000 ms (5 s) for the other panel to answer before opening a panel here.
    const QDBusMessage reply = bus_.call(raiseCall, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The other panel is not answering (hung or ending): open one here.
        Log::line("the open panel did not answer (" + reply.errorMessage().toStdString() +
                  "); opening another");
        return true;
    }
    return false;
}

void SingleInstance::release() {
    if (!bus_.isConnected())
        return;
    bus_.unregisterService(busName);
    bus_.unregisterObject(path);
}

void SingleInstance::Raise() {
    if (raise_)
        raise_();
}

} // namespace corvane
