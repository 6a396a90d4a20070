/*
 * Checks a program's arguments before it runs. With no arguments the program runs. A lone --help
 * or --version is answered on out with status 0. Anything else is echoed back on err with a hint,
 * and the status is 2.
 */
#include "CommandLine.h"

#include <ostream>
#include <string>

namespace corvane {

std::optional<int> CommandLine::answer(int argc, const char* const* argv,
                                       const ProgramDescription& program, std::ostream& out,
                                       std::ostream& err) {
    if (argc <= 1)
        return std::nullopt;
    const std::string_view argument = argv[1];
    // Honoured only as the sole argument, so "--help --version" or "-h x" falls through to the
    // refusal below.
    if (argc == 2 && (argument == "--help" || argument == "-h")) {
        out << program.usage;
        return 0;
    }
    if (argc == 2 && argument == "--version") {
        out << program.name << ' ' << program.version << '\n';
        return 0;
    }
    // The arguments are joined with single spaces only to show them in the message.
    std::string given;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            given += ' ';
        given += argv[i];
    }
    err << program.name << ": takes no arguments but --help or --version, alone (given: " << given
        << ")\nTry '" << program.name << " --help'.\n";
    return 2;
}

} // namespace corvane
