#include "InstallLocations.h"

#include "PropertyList.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace corvane {

InstallLocations::InstallLocations(std::string systemPrefix, std::string userPrefix)
    : systemPrefix_(std::move(systemPrefix)), userPrefix_(std::move(userPrefix)) {}

std::string InstallLocations::defaultUserPrefix() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local";
}

bool InstallLocations::exists(const std::string& prefix) {
    struct stat info {};
    return !prefix.empty() && ::stat(infoPlistPath(prefix).c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

std::optional<std::string> InstallLocations::chosenPrefix() const {
    if (exists(systemPrefix_))
        return systemPrefix_;
    if (exists(userPrefix_))
        return userPrefix_;
    return std::nullopt;
}

std::string InstallLocations::infoPlistPath(const std::string& prefix) {
    return prefix + "/share/corvane/Info.plist";
}

std::string InstallLocations::programPath(const std::string& prefix, std::string_view program) {
    return prefix + "/libexec/corvane/" + std::string(program);
}

std::optional<std::string> InstallLocations::bundleVersion(const std::string& prefix) {
    std::ifstream in(infoPlistPath(prefix), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const PropertyList::Parsed parsed = PropertyList::parse(text.str());
    if (!parsed.ok())
        return std::nullopt;
    const Value* version = parsed.value.get("CFBundleVersion");
    if (version == nullptr || !version->isString())
        return std::nullopt;
    return *version->string();
}

} // namespace corvane
