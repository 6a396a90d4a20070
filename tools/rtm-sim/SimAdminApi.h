#pragma once

#include "SimAccount.h"
#include "SimClock.h"
#include "platform/Value.h"

#include <string>
#include <string_view>

namespace corvane::rtmsim {

struct AdminOutcome {
    int status = 200;
    Value reply;
    bool changed = false;
};

// Changes to the account "as on the web site", for tests: each sets the
// series' "modified" as the service would. Operations (POST /admin/<op>, a
// JSON object as body; ids are strings):
//   lists/add {name}                          -> {list_id}
//   lists/rename {list_id, name}
//   lists/delete {list_id}                    (its tasks go with it)
//   tasks/add {list_id, name, tags?, due?, has_due_time?, priority?, rrule?, every?,
//              completed?, parse?}          -> {list_id, taskseries_id, task_id}
//   tasks/rename {taskseries_id, name}
//   tasks/retag {taskseries_id, tags}
//   tasks/due {taskseries_id, task_id?, due, has_due_time?}
//   tasks/priority {taskseries_id, task_id?, priority}   ("1", "2", "3" or "N")
//   tasks/repeat {taskseries_id, rrule, every?}  ("" stops it; every "0": an "after" rule)
//   tasks/note {taskseries_id, title?, text}  -> {note_id}
//   tasks/complete {taskseries_id, task_id?, completed?}  (a repeating series makes
//                                             its next occurrence, as on the web site)
//   tasks/uncomplete {taskseries_id, task_id?}
//   tasks/move {taskseries_id, list_id}
//   tasks/delete {taskseries_id, task_id?}
//   tokens/add {token?, perms?}               -> {token}
//   tokens/revoke {token}
//   frobs/approve {frob, perms?}              (as if the user pressed the button)
//   clock {now}                               ("" for the real time again)
//   settings {timezone?, dateformat?, timeformat?, defaultlist?, language?}
// Not thread-safe; the server holds a lock around it.
class SimAdminApi {
  public:
    SimAdminApi(SimAccount& account, SimClock& clock) : account_(account), clock_(clock) {}
    AdminOutcome handle(std::string_view operation, const Value& body);

  private:
    struct Request;
    AdminOutcome addList(Request& r);
    AdminOutcome renameList(Request& r);
    AdminOutcome deleteList(Request& r);
    AdminOutcome addTask(Request& r);
    AdminOutcome changeSeries(std::string_view operation, Request& r);
    AdminOutcome moveTask(Request& r);
    AdminOutcome addToken(Request& r);
    AdminOutcome revokeToken(Request& r);
    AdminOutcome approveFrob(Request& r);
    AdminOutcome setClock(Request& r);
    AdminOutcome setSettings(Request& r);

    SimAccount& account_;
    SimClock& clock_;
};

} // namespace corvane::rtmsim
