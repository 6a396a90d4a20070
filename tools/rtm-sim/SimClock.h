#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::rtmsim {

// The stand-in's notion of now: the real time, or a time a test has fixed.
// The account's user lives in UTC, so dates and times are UTC throughout.
class SimClock {
  public:
    std::time_t now() const;
    void fix(std::optional<std::time_t> fixed) { fixed_ = fixed; }
    std::optional<std::time_t> fixed() const { return fixed_; }
    std::string nowText() const { return format(now()); }

    // "yyyy-MM-ddTHH:mm:ssZ", the service's form.
    static std::string format(std::time_t t);
    static std::optional<std::time_t> parse(std::string_view text);

  private:
    std::optional<std::time_t> fixed_;
};

} // namespace corvane::rtmsim
