#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// An inotify instance: non-blocking, closed with the object. The owner polls
// fd() for readability and calls drain().
class InotifyWatch {
  public:
    struct Event {
        int wd = -1;
        std::uint32_t mask = 0;
        std::string name; // empty for events on the watched folder itself
    };

    InotifyWatch();

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // What went wrong when the instance could not be made.
    const std::string& error() const { return error_; }

    // The watch descriptor; watching the same folder twice gives the same one.
    std::optional<int> add(const std::string& path, std::uint32_t mask, std::string* error);
    void remove(int wd);
    // Every event queued now; returns at once when there is none.
    std::vector<Event> drain();

  private:
    FileDescriptor fd_;
    std::string error_;
};

} // namespace corvane
