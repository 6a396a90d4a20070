#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The two places the programs may be installed.
struct InstallPrefixes {
    std::string system; // fixed at build time (/usr/local unless configured; /usr in the package)
    std::string user;   // ~/.local
};

// Where the programs and their files sit under a prefix, and which of the two
// installations counts. The install rules (cmake/Install.cmake) lay the files
// out the same way.
class InstallLocations {
  public:
    static std::string agentPath(std::string_view prefix);
    static std::string restarterPath(std::string_view prefix);
    static std::string infoPlistPath(std::string_view prefix);
    // PREFIX/libexec/corvane/<program>
    static std::string programPath(std::string_view prefix, std::string_view program);

    // An installation exists where its Info.plist is: a stray program left
    // behind by a half-removed installation does not count.
    static bool exists(std::string_view prefix);

    // The system-wide installation wins wherever both exist; nullopt when
    // neither does.
    static std::optional<std::string> winningPrefix(const InstallPrefixes& prefixes);

    // The prefixes a program uses. builtInSystem is the prefix fixed at build
    // time; systemOverride (the programs pass CORVANE_SYSTEM_PREFIX, for tests
    // and trial installations) replaces it when it is an absolute path; home
    // (HOME, or the password database when that is unset) gives ~/.local.
    static InstallPrefixes forThisUser(std::string builtInSystem, const char* systemOverride,
                                       const char* home);
};

} // namespace corvane
