/*
 * Appends an error after the trace's earlier entries, which stay untouched.
 */
#include "QVJsonBase.h"

#include <utility>

namespace corvane {

void QVJsonBase::addErrorWithCode(int code, std::string description) {
    errorTrace_.push_back(QVJsonError{code, std::move(description)});
}

} // namespace corvane
