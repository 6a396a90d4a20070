#pragma once

#include "service/HttpTransport.h"

#include <deque>
#include <string>
#include <vector>

namespace corvane::testing {

// Answers requests from a script and remembers the URLs it was asked for.
class FakeTransport : public HttpTransport {
  public:
    std::deque<TransferResult> script;
    std::vector<std::string> urls;
    std::vector<std::chrono::milliseconds> timeLimits;
    bool quitting = false;

    void reply(long status, std::string body) {
        script.push_back({true, "", status, std::move(body)});
    }
    void fail(std::string reason) { script.push_back({false, std::move(reason), 0, ""}); }

    TransferResult get(const std::string& url) override {
        urls.push_back(url);
        if (script.empty())
            return {false, "nothing scripted", 0, ""};
        TransferResult next = std::move(script.front());
        script.pop_front();
        return next;
    }
    TransferResult getWithin(const std::string& url, std::chrono::milliseconds limit) override {
        timeLimits.push_back(limit);
        return get(url);
    }
    bool cancelled() const override { return quitting; }
};

} // namespace corvane::testing
