/*
 * Wraps one session-bus name. isTaken asks the bus whether any process owns it. claim requests it
 * without queueing and without allowing replacement. Only a successful claim sets owned_, which
 * the destructor reads to give the name back. Without a bus connection, isTaken reports false and
 * claim fails.
 */
#include "DBusBusName.h"

#include "Log.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace corvane {

DBusBusName::DBusBusName(std::string name, QDBusConnection connection)
    : name_(std::move(name)), connection_(std::move(connection)) {}

DBusBusName::~DBusBusName() {
    if (owned_ && connection_.isConnected())
        connection_.interface()->unregisterService(QString::fromStdString(name_));
}

bool DBusBusName::isTaken() const {
    if (!connection_.isConnected())
        return false;
    const QDBusReply<bool> reply =
        connection_.interface()->isServiceRegistered(QString::fromStdString(name_));
    // A failed query, such as a bus error, counts as not taken.
    return reply.isValid() && reply.value();
}

DBusBusName::Claim DBusBusName::claim() {
    if (!connection_.isConnected())
        return Claim::Failed;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection_.interface()->registerService(QString::fromStdString(name_),
                                                 QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        Log::line("could not ask the session bus for the name " + name_ + ": " +
                  reply.error().message().toStdString());
        return Claim::Failed;
    }
    // With DontQueueService, any reply other than ServiceRegistered means another process holds
    // the name, and owned_ stays false.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return Claim::Taken;
    owned_ = true;
    return Claim::Owned;
}

} // namespace corvane
