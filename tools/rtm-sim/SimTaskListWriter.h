#pragma once

#include "SimAccount.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace corvane::rtmsim {

// Writes the reply to rtm.tasks.getList without a filter, the one request an
// agent sends every cycle. The reply is kept until the account changes, and
// each series' text until that series changes, so that after a change only
// the changed series are written again. The text is exactly what the JSON
// writer makes of the whole reply tree (SimReplies::tasks).
class SimTaskListWriter {
  public:
    std::shared_ptr<const std::string> write(const SimAccount& account);

  private:
    struct SeriesText {
        std::uint64_t revision = 0;
        std::string text;
    };
    using SeriesTexts = std::unordered_map<std::string, SeriesText>;

    void appendList(std::string& out, const SimList& list, SeriesTexts& next);
    void appendSeries(std::string& out, const SimSeries& series, SeriesTexts& next);

    SeriesTexts series_;
    std::shared_ptr<const std::string> last_;
    std::uint64_t lastRevision_ = 0;
};

} // namespace corvane::rtmsim
