#pragma once

#include "platform/Value.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// A small client of rtm-sim's admin interface (see rtm-sim --help).
class RtmSimAdmin {
  public:
    explicit RtmSimAdmin(int port) : port_(port) {}

    // GET /admin/<page>; the reply, or nullopt (not 200, or no answer).
    std::optional<Value> get(const std::string& page) const;
    // POST /admin/<operation> with a JSON body; the reply when the status is 200.
    std::optional<Value> post(const std::string& operation, const Value& body = Dict{}) const;

    std::optional<Value> account() const { return get("account"); }
    // Every request served so far, oldest first.
    Array requests() const;
    // The rtm method names of the requests served so far, in order.
    std::vector<std::string> methodsCalled() const;
    bool clearLog() const { return post("log/clear").has_value(); }

    // kind: "slow", "hang", "503", "html" or "close"; count 0 = until cleared.
    bool setFault(const std::string& kind, int count = 0, const std::string& method = "",
                  bool carryOut = false) const;
    bool setFault(const Value& plan) const { return post("fault", plan).has_value(); }
    bool clearFault() const { return post("fault/clear").has_value(); }
    bool releaseHeld() const { return post("fault/release").has_value(); }
    // Waits until at least n requests are held by a "hang" fault.
    bool waitUntilHeld(int n, std::chrono::milliseconds timeout) const;

    // Account changes; each returns the new id, or "" when refused.
    std::string addList(const std::string& name) const;
    std::string addTask(const std::string& listId, const std::string& name,
                        const std::vector<std::string>& tags = {},
                        const std::string& due = "") const;
    bool changeTask(const std::string& operation, const std::string& taskSeriesId,
                    Dict fields = {}) const;

  private:
    int port_;
};

} // namespace corvane::testing
