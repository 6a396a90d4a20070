/*
 * Reads an installation's Info.plist into an InstalledBundle, turning each way the file can be
 * missing, unreadable, malformed or without a version into a NotInstalled status whose message
 * names the prefix.
 */
#include "InstalledBundle.h"

#include "platform/InstallLocations.h"
#include "platform/PropertyList.h"
#include "platform/calendar/FileIo.h"

namespace corvane {

InstalledBundle::Read InstalledBundle::read(const std::string& prefix) {
    Read result;
    result.bundle.prefix = prefix;
    const std::string path = InstallLocations::infoPlistPath(prefix);
    // Sets the failure and returns the partly filled result, so bundle.prefix is filled in even
    // when reading fails.
    auto notInstalled = [&](const std::string& why) {
        result.status = UpdateStatus::failure(UpdateStatus::Code::NotInstalled,
                                              "corvane is not installed in " + prefix + ": " + why);
        return result;
    };
    // Reads at most 1 MiB; a missing file is told apart from other read errors for the message.
    FileRead file = readFile(path, 1024 * 1024);
    if (file.status == FileRead::Status::Missing)
        return notInstalled(path + " does not exist.");
    if (file.status != FileRead::Status::Ok)
        return notInstalled(file.error);
    PropertyList::Parsed parsed = PropertyList::parse(std::move(file.text));
    // The top level must be a dictionary; a parse error adds its own text to the message.
    if (!parsed.ok() || parsed.value.dict() == nullptr)
        return notInstalled(path + " is not a property list" +
                            (parsed.ok() ? std::string(".") : " (" + parsed.error + ")."));
    const Value& info = parsed.value;
    // An absent key reads as "". Only an empty version fails here; an empty key or feed address is
    // left for the updater to report.
    auto string = [&](const char* key) {
        const Value* value = info.get(key);
        return value != nullptr ? std::string(value->stringOr("")) : std::string();
    };
    result.bundle.version = string(versionKey);
    result.bundle.publicKey = string(publicKeyKey);
    result.bundle.feedUrl = string(feedKey);
    if (result.bundle.version.empty())
        return notInstalled(path + " holds no " + versionKey + ".");
    return result;
}

} // namespace corvane
