#pragma once

// A task's calendar title is its name followed by " @" and each tag; the
// watcher splits a title the user edited back at " @".

#include "platform/Value.h"

#include <string>
#include <string_view>

namespace corvane {

class CalendarTitle {
  public:
    // The title of a task record: "Call Bob" with tags home, phone is
    // "Call Bob @home @phone".
    static std::string of(const Value& record);

    struct Parts {
        std::string name;
        Array tags; // strings
    };
    // "Call Bob @home @phone" -> name "Call Bob", tags home and phone.
    // Characters the database cannot hold are dropped.
    static Parts split(std::string_view title);

    static constexpr std::string_view separator = " @";
};

} // namespace corvane
