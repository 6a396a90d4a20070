#pragma once

// A task's calendar title is its name followed by " @" and each tag; the
// watcher splits a title the user edited back into name and tags, taking as
// tags only the " @word" items at its end.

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
    // "Call Bob @home @phone" -> name "Call Bob", tags home and phone. Only
    // the trailing " @word" items are tags, a word being not empty and free of
    // blanks, so "Email bob @ work" and "Meet @ 5 @home" keep their " @ "
    // in the name; a title that would leave no name stays the name whole.
    // Characters the database cannot hold are dropped.
    static Parts split(std::string_view title);

    static constexpr std::string_view separator = " @";
};

} // namespace corvane
