#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace corvane {

// What a program says about itself on --help and --version.
struct ProgramDescription {
    std::string_view name;
    std::string_view version;
    std::string_view usage; // the text of --help, ending in a line end
};

// The programs take no arguments but --help and --version.
class CommandLine {
  public:
    // nullopt when there are no arguments and the program should run;
    // otherwise the exit status after answering --help or --version (0) or
    // refusing anything else (2, with a hint on err).
    static std::optional<int> answer(int argc, const char* const* argv,
                                     const ProgramDescription& program, std::ostream& out,
                                     std::ostream& err);
};

} // namespace corvane
