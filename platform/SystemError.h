#pragma once

// A failed system call on a path, kept as a value: what was attempted, on
// which path, and errno.

#include <string>

namespace corvane {

struct SystemError {
    std::string what; // "cannot write"
    std::string path;
    int code = 0; // errno

    // "cannot write /a/b: No space left on device"
    std::string message() const;
};

// The system's text for an errno value.
std::string errnoText(int code);

} // namespace corvane
