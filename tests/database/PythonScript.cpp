/*
 * Starts python3 through env with the script after -c and the extra arguments after that, reads
 * lines until readLine gives none, then waits up to 30 seconds and keeps the exit code only for a
 * normal exit.
 */
#include "PythonScript.h"

#include "tests/support/ChildProcess.h"

#include <sys/wait.h>

namespace corvane::testing {

PythonResult runPython(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess python(argv);
    PythonResult result;
    while (python.readLine(std::chrono::seconds(30)))
        ;
    result.output = python.output();
    const auto status = python.wait(std::chrono::seconds(30));
    if (status && WIFEXITED(*status))
        result.exitCode = WEXITSTATUS(*status);
    return result;
}

} // namespace corvane::testing
