// qvjson: checks a JSON text by hand. Reads a file or standard input, writes
// the value back through the writer and exits 0, or prints the error trace,
// innermost first, and exits 1.

#include "QVJSON.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Printed to standard output for a lone --help or -h, and to standard error on bad usage.
constexpr const char* usage =
    "usage: qvjson [--pretty] [--sort-keys] [--fragment] [--max-depth N] [FILE | -]\n"
    "Reads the JSON text in FILE (standard input when absent or -) and writes it back\n"
    "(--pretty: indented; --sort-keys: members in key order). Only an object or an\n"
    "array is accepted unless --fragment is given. --max-depth sets the nesting limit\n"
    "(default 512, 0 for none).\n"
    "Exit status: 0 valid, 1 invalid or unreadable input (the error trace, innermost\n"
    "first, goes to standard error), 2 bad usage.\n";

// Compact output, no key sorting, only objects or arrays, and "-" for standard input unless
// arguments say otherwise.
struct Options {
    bool pretty = false;
    bool sortKeys = false;
    bool fragment = false;
    std::uint64_t maxDepth = corvane::QVJsonBase::defaultMaxDepth;
    std::string path = "-";
};

// Only a nonempty run of decimal digits passes the check, so a sign, a space or "0x" is refused
// before strtoull, which would accept them. errno is cleared first because strtoull only sets
// ERANGE; "99999999999999999999", above 2^64 - 1, fails that way.
bool parseDepth(const std::string& text, std::uint64_t& depth) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    depth = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// Returns false on bad usage.
bool parseOptions(int argc, char** argv, Options& options) {
    bool pathSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pretty") {
            options.pretty = true;
        } else if (arg == "--sort-keys") {
            options.sortKeys = true;
        } else if (arg == "--fragment") {
            options.fragment = true;
        } else if (arg == "--max-depth" && i + 1 < argc) {
            // The value is consumed with ++i. A trailing --max-depth with no value falls through
            // to the final branch and is bad usage.
            if (!parseDepth(argv[++i], options.maxDepth))
                return false;
        } else if ((arg == "-" || arg.rfind("-", 0) != 0) && !pathSeen) {
            // "-" or any argument not starting with '-' is the path. A second path, or any unknown
            // option, ends in the usage error.
            options.path = arg;
            pathSeen = true;
        } else {
            return false;
        }
    }
    return true;
}

bool readAll(int fd, std::string& text) {
    // Reads 64 KiB at a time until read returns 0 at end of input. An interrupted read is retried,
    // and any other error returns false with errno set.
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// On failure errno says why.
bool readInput(const std::string& path, std::string& text) {
    if (path == "-")
        return readAll(STDIN_FILENO, text);
    // A failed open gives a negative descriptor, so readAll is skipped, and errno from open
    // reaches main's message.
    const corvane::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && readAll(file.get(), text);
}

// Prints each error as one line prefixed with the input's name. Returning 1 lets main return the
// result as its exit status.
int printTrace(const std::string& name, const std::vector<corvane::QVJsonError>& trace) {
    for (const corvane::QVJsonError& error : trace)
        std::cerr << name << ": code " << error.code << ": "
                  << corvane::printableText(error.message) << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    Options options;
    // Only a lone --help or -h is answered here. With other arguments it is an unknown option to
    // parseOptions, so the usage goes to standard error with status 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << usage;
        return 0;
    }
    if (!parseOptions(argc, argv, options)) {
        std::cerr << usage;
        return 2;
    }
    const std::string name = options.path == "-" ? "<stdin>" : options.path;
    std::string text;
    if (!readInput(options.path, text)) {
        std::cerr << "qvjson: cannot read " << name << ": " << std::strerror(errno) << '\n';
        return 1;
    }

    corvane::QVJSON json;
    json.setMaxDepth(options.maxDepth);
    json.setHumanReadable(options.pretty);
    json.setSortKeys(options.sortKeys);
    // The same fragment flag governs parsing here and writing below, so a text accepted here is
    // written back under the same rule.
    std::optional<corvane::Value> value = json.objectWithString(text, options.fragment, nullptr);
    if (!value)
        return printTrace(name, json.errorTrace());
    std::optional<std::string> written = json.stringWithObject(*value, options.fragment, nullptr);
    if (!written)
        return printTrace(name, json.errorTrace());
    std::cout << *written << '\n';
    std::cout.flush();
    // A write error on standard output, seen after the flush, makes the exit status 1 even though
    // the input was valid.
    return std::cout ? 0 : 1;
}
