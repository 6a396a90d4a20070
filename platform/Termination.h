#pragma once

namespace corvane {

// The process has been asked to quit (SIGTERM, SIGINT). Set from a signal
// handler, read by whatever waits long: a transfer in progress ends, and
// requests not yet sent are not sent.
class Termination {
  public:
    static bool requested();
    // Safe in a signal handler: one store to a lock-free atomic.
    static void request();
    // For tests that request termination and go on.
    static void resetForTesting();
};

} // namespace corvane
