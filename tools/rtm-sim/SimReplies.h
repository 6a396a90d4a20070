#pragma once

#include "SimAccount.h"
#include "platform/Value.h"

#include <string>
#include <string_view>

namespace corvane::rtmsim {

// The service's reply shapes: every scalar a string, an element that occurs
// once folded into an object and several into an array, tags [] or
// {"tag": "x"} or {"tag": ["x", "y"]}, notes [] or {"note": ...} folded the
// same way, participants [], "rrule" {"every", "$t"} only on a repeating series.
class SimReplies {
  public:
    // {"rsp": {"stat": "ok", ...fields}}
    static Value ok(Dict fields);
    // {"rsp": {"stat": "fail", "err": {"code": ..., "msg": ...}}}
    static Value failure(int code, std::string_view message);

    static Value list(const SimList& list);
    // A series with all its undeleted tasks, or with only the ones named.
    static Value series(const SimSeries& series);
    static Value series(const SimSeries& series, const std::vector<const SimTask*>& onlyTasks);
    static Value task(const SimTask& task);
    static Value tags(const std::vector<std::string>& tags);
    static Value note(const SimNote& note);
    static Value notes(const std::vector<SimNote>& notes);
    // Nothing for no elements (the caller leaves the key out), the element
    // itself for one, an array for several.
    static Value fold(Array elements);

    static Value lists(const SimAccount& account);
    // Every list with its visible series, completed ones included.
    static Value tasks(const SimAccount& account, const SimList* onlyList);
    static Value auth(const SimAccount& account, const SimToken& token);
    static Value settings(const SimAccount& account);
    // A transaction: {"id", "undoable"}.
    enum class Undo { No, Yes };
    static Value transaction(const std::string& id, Undo undo);
    // The reply to the methods that add or change a task: the transaction and
    // the list with the series, holding the tasks named.
    static Value taskChange(const std::string& transaction, Undo undo, const SimList& list,
                            const SimSeries& series, const std::vector<const SimTask*>& tasks);
};

} // namespace corvane::rtmsim
