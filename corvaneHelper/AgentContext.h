#pragma once

namespace corvane {

class ProgramDatabase;
class RtmService;
class CalCalendarStore;

// What every sync operation works on: the program database, the service and
// the calendar store. The agent owns them for its whole life; operations are
// created per use and keep nothing.
struct AgentContext {
    ProgramDatabase& database;
    RtmService& service;
    CalCalendarStore& store;
};

} // namespace corvane
