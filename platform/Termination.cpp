/*
 * Keeps one process-wide atomic flag behind three static calls.
 */
#include "Termination.h"

#include <atomic>

namespace corvane {

namespace {

std::atomic<bool> flag{false};
// Lock-free, so a store from a signal handler is allowed.
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

bool Termination::requested() {
    return flag.load();
}

void Termination::request() {
    flag.store(true);
}

void Termination::resetForTesting() {
    flag.store(false);
}

} // namespace corvane
