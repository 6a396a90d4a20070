/*
 * Builds the agent's database, services, calendar store and context under one test folder and
 * hands them out by reference. The context is made from the other three members, so their
 * declaration order is also their construction order, and it must stay that way.
 */
#pragma once

#include "corvaneHelper/AgentContext.h"
#include "corvaneHelper/AgentServices.h"
#include "database/ProgramDatabase.h"
#include "platform/calendar/CalCalendarStore.h"

#include <filesystem>
#include <string>

namespace corvane::testing {

// The agent's three collaborators, all under one test folder: the database
// at <folder>/data/corvane/Corvane.plist (not created), the calendar store
// at <folder>/data/corvane/calendars, the service at restUrl.
class AgentFixture {
  public:
    // prepare runs first, inside database_'s initializer, so the data folder exists before the
    // database gets its path. services_ and context_ then take references to members already built
    // above them.
    explicit AgentFixture(const std::string& folder,
                          const std::string& restUrl = "http://127.0.0.1:9/services/rest/")
        : database_(prepare(folder) + "/Corvane.plist"),
          services_(database_, ServiceEndpoints{restUrl, restUrl}, quickOptions()),
          store_(folder + "/data/corvane/calendars"), context_{database_, services_.service(),
                                                               store_} {
        // The service's console output goes to a lambda that discards it.
        services_.service().setConsole([](std::string_view) {});
    }

    ProgramDatabase& database() { return database_; }
    RtmService& service() { return services_.service(); }
    CalCalendarStore& store() { return store_; }
    AgentContext& context() { return context_; }

  private:
    static std::string prepare(const std::string& folder) {
        const std::string dir = folder + "/data/corvane";
        std::filesystem::create_directories(dir);
        return dir;
    }
    // Caps the connect wait at 5 s and a stalled transfer at 10 s.
    static CurlTransportOptions quickOptions() {
        CurlTransportOptions options;
        options.connectTimeout = std::chrono::seconds(5);
        options.lowSpeedTime = std::chrono::seconds(10);
        return options;
    }

    ProgramDatabase database_;
    AgentServices services_;
    CalCalendarStore store_;
    AgentContext context_;
};

} // namespace corvane::testing
