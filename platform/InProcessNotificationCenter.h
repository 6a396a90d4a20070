#pragma once

#include "NotificationCenter.h"

#include <map>
#include <string>
#include <vector>

namespace corvane {

// Delivers posts synchronously to subscribers of the same process and keeps
// a record of every post; for unit tests.
class InProcessNotificationCenter : public NotificationCenter {
public:
    void post(std::string_view name) override;
    void subscribe(std::string_view name, Handler handler) override;

    const std::vector<std::string>& posted() const { return posted_; }
    void clearPosted() { posted_.clear(); }

private:
    std::map<std::string, std::vector<Handler>, std::less<>> handlers_;
    std::vector<std::string> posted_;
};

} // namespace corvane
