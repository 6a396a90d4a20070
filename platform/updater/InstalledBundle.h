#pragma once

#include "UpdateStatus.h"

#include <string>

namespace corvane {

// What the programs know of one installation, from
// PREFIX/share/corvane/Info.plist: the installed version (the one reader of
// it: the panel shows it, the updater and the agent's daily check compare
// it), the public key that release archives must be signed with, and where
// the feed is.
struct InstalledBundle {
    static constexpr const char* versionKey = "CFBundleVersion";
    static constexpr const char* publicKeyKey = "SUPublicEDKey"; // base64 Ed25519 key
    static constexpr const char* feedKey = "SUFeedURL";

    std::string prefix;
    std::string version;
    std::string publicKey;
    std::string feedUrl;

    struct Read;
    // NotInstalled when the prefix holds no readable Info.plist.
    static Read read(const std::string& prefix);
};

struct InstalledBundle::Read {
    UpdateStatus status;
    InstalledBundle bundle;
};

} // namespace corvane
