#pragma once

#include "SimAccount.h"
#include "platform/Value.h"

#include <string>
#include <string_view>

namespace corvane::rtmsim {

// The service's reply shapes: every scalar a string, an element that occurs
// once folded into an object and several into an array, tags [] or
// {"tag": "x"} or {"tag": ["x", "y"]}, notes and participants [].
class SimReplies {
  public:
    // {"rsp": {"stat": "ok", ...fields}}
    static Value ok(Dict fields);
    // {"rsp": {"stat": "fail", "err": {"code": ..., "msg": ...}}}
    static Value failure(int code, std::string_view message);

    static Value list(const SimList& list);
    // A series with the given tasks; all its undeleted ones when task is null.
    static Value series(const SimSeries& series, const SimTask* onlyTask = nullptr);
    static Value task(const SimTask& task);
    static Value tags(const std::vector<std::string>& tags);
    // Nothing for no elements (the caller leaves the key out), the element
    // itself for one, an array for several.
    static Value fold(Array elements);

    static Value lists(const SimAccount& account);
    // Every list with its visible series, completed ones included.
    static Value tasks(const SimAccount& account, const SimList* onlyList);
    static Value auth(const SimAccount& account, const SimToken& token);
    // The reply to add, complete and delete: the list with the one series.
    static Value taskChange(const std::string& transaction, const SimList& list,
                            const SimSeries& series, const SimTask& task);
};

} // namespace corvane::rtmsim
