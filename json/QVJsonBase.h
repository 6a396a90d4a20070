#pragma once

#include "QVJsonError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// What the reader and the writer share: the error trace of the last
// conversion and the nesting limit.
class QVJsonBase {
  public:
    static constexpr std::uint64_t defaultMaxDepth = 512;

    // The errors of the last failed conversion, innermost first; empty until
    // the first error of a conversion.
    const std::vector<QVJsonError>& errorTrace() const { return errorTrace_; }

    // Nesting limit for objects and arrays; 0 turns the check off.
    void setMaxDepth(std::uint64_t maxDepth) { maxDepth_ = maxDepth; }
    std::uint64_t maxDepth() const { return maxDepth_; }

    void clearErrorTrace() { errorTrace_.clear(); }
    // Appends an error; the one added before it becomes its underlying error.
    void addErrorWithCode(int code, std::string description);

  protected:
    // Replaces the whole trace (the facade keeps a copy of its halves' traces).
    void setErrorTrace(std::vector<QVJsonError> trace) { errorTrace_ = std::move(trace); }

    // Current nesting of open objects and arrays during a conversion.
    std::uint64_t depth_ = 0;

  private:
    std::vector<QVJsonError> errorTrace_;
    std::uint64_t maxDepth_ = defaultMaxDepth;
};

} // namespace corvane
