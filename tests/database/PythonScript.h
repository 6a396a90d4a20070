#pragma once

#include <string>
#include <vector>

namespace corvane::testing {

// Runs a Python 3 script (python3 from PATH) with arguments; its standard
// output is collected. exitCode is -1 when it did not end normally.
struct PythonResult {
    int exitCode = -1;
    std::string output;
};
PythonResult runPython(const std::string& script, const std::vector<std::string>& args = {});

} // namespace corvane::testing
