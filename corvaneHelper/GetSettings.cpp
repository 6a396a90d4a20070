/*
 * Reads the account's time zone from the service's settings reply and keeps it in the database
 * under the account time zone key. A failed or malformed reply leaves the database untouched. A
 * zone the time zone database does not know removes any stored zone. A known zone is written only
 * when it differs from the stored one.
 */
#include "GetSettings.h"

#include "database/DatabaseKeys.h"
#include "database/DatabaseWalk.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/ZonedTime.h"
#include "service/RtmService.h"
#include "service/ServiceReply.h"

namespace corvane {

void GetSettings::getTimeZone() {
    const RtmReply reply =
        context_.service.send(ServiceRequest::getSettings(context_.service.authToken()));
    const QVJsonNode* settings = reply.isOk() ? reply.at("rsp.settings") : nullptr;
    if (settings == nullptr || !settings->isDict()) {
        // A zone fetched before stays; without one, dates are read by the
        // 12-hour rule.
        Log::line("Error getting settings from RTM... due dates without a time use the time "
                  "zone known before, or the 12-hour rule");
        return;
    }
    const std::string zone = ServiceReply::text(*settings, "timezone");
    // An unknown zone is treated like no zone: the stored one goes too, so dates fall back to the
    // 12-hour rule.
    if (!ZonedTime::known(zone)) {
        Log::line("RTM's time zone \"" + zone +
                  "\" is not in the time zone database; due dates without a time use the "
                  "12-hour rule");
        // Looked at first: a declined write costs the next read a parse.
        if (context_.database.read()->get(key::accountTimeZone) != nullptr)
            context_.database.update(
                [](Value& root) { return root.dict()->erase(key::accountTimeZone); });
        return;
    }
    // An unchanged zone returns before update(), so a steady account costs only a read.
    if (field(*context_.database.read(), key::accountTimeZone) == zone)
        return;
    Log::line("RTM account's time zone: " + zone);
    context_.database.update([&](Value& root) {
        root.dict()->set(std::string(key::accountTimeZone), zone);
        return true;
    });
}

} // namespace corvane
