#pragma once

namespace corvane {

// The agent lives for days and touches the whole database (megabytes) in
// every cycle, then waits. Without help the C library keeps the freed pages
// of a cycle, and grows its threshold for giving big blocks back to the
// system after each one it frees.
class HeapRelease {
  public:
    // Big blocks (the database's text, a task list reply) always come from
    // the system and go back to it when freed. Called once at start.
    static void keepBigBlocksApart();
    // Gives the pages that are free after a cycle back to the system.
    static void afterCycle();
};

} // namespace corvane
