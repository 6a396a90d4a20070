#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The two places corvane may be installed: the system prefix (fixed at build
// time, /usr/local by default) and the user's (~/.local). A prefix holds an
// installation when PREFIX/share/corvane/Info.plist exists there; the
// system-wide one wins when both do.
class InstallLocations {
  public:
    InstallLocations(std::string systemPrefix, std::string userPrefix);

    // $HOME/.local
    static std::string defaultUserPrefix();

    const std::string& systemPrefix() const { return systemPrefix_; }
    const std::string& userPrefix() const { return userPrefix_; }

    static bool exists(const std::string& prefix);
    // The installation in use: the system prefix when it holds one, else the
    // user's; nullopt when neither does.
    std::optional<std::string> chosenPrefix() const;

    static std::string infoPlistPath(const std::string& prefix);
    // PREFIX/libexec/corvane/<program>
    static std::string programPath(const std::string& prefix, std::string_view program);
    // "CFBundleVersion" of PREFIX/share/corvane/Info.plist; nullopt when the
    // file is missing or unreadable, or holds no such string.
    static std::optional<std::string> bundleVersion(const std::string& prefix);

  private:
    std::string systemPrefix_;
    std::string userPrefix_;
};

} // namespace corvane
