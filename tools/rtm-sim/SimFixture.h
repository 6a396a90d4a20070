#pragma once

#include "SimAccount.h"
#include "SimClock.h"
#include "platform/Value.h"

#include <optional>
#include <string>

namespace corvane::rtmsim {

// The account as a JSON document: what --fixture reads, what --save and
// GET /admin/account write. Every key is optional:
//
// {
//   "api_key": "...", "shared_secret": "...",   (default: the program's own)
//   "user": {"id": "1", "username": "corvane", "fullname": "Corvane Tester"},
//   "now": "2024-05-01T12:00:00Z",              (a fixed clock; absent: real time)
//   "settings": {"timezone": "Europe/Berlin", "dateformat": "0", "timeformat": "0",
//                "defaultlist": "", "language": "en-US"},   (default zone: UTC)
//   "next_id": 1000,                            (first id handed out)
//   "tokens": [{"token": "...", "perms": "delete"}],
//   "lists": [{"id": "100", "name": "Inbox",
//              "locked": "0", "archived": "0", "position": "0", "smart": "0", "sort_order": "0",
//              "taskseries": [{"id": "200", "name": "Call Bob", "tags": ["home"],
//                              "created": "...", "modified": "...",
//                              "rrule": {"every": "1", "$t": "FREQ=WEEKLY;INTERVAL=1"},
//                              "notes": [{"id": "400", "title": "", "text": "A4",
//                                         "created": "...", "modified": "..."}],
//                              "tasks": [{"id": "300", "due": "2024-05-03T00:00:00Z",
//                                         "has_due_time": "0", "added": "...",
//                                         "completed": "", "deleted": "",
//                                         "priority": "N", "postponed": "0", "estimate": ""}]}]}]
// }
//
// A series without "tasks" gets one task, taking "due", "has_due_time",
// "completed" and "priority" from the series itself. "rrule" may also be just
// the rule's text (an "every" recurrence). Missing ids are handed out;
// missing times are now.
class SimFixture {
  public:
    // The account, or nullopt with error set to what is wrong and where. A
    // fixture with "now" fixes the clock.
    static std::optional<SimAccount> load(const Value& document, SimClock& clock,
                                          const SimAccount& defaults, std::string& error);
    static Value save(const SimAccount& account, const SimClock& clock);
};

} // namespace corvane::rtmsim
