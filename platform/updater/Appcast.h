#pragma once

#include "UpdateStatus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One release as the feed describes it.
struct AppcastItem {
    std::string title;
    std::string version;        // sparkle:version, compared with CFBundleVersion
    std::string displayVersion; // sparkle:shortVersionString, else version
    std::string releaseNotes;   // the item's description (HTML or plain text)
    std::string releaseNotesLink;
    std::string pubDate;
    std::string url;          // the enclosure's url
    std::uint64_t length = 0; // the enclosure's length in bytes; 0 when absent
    std::string edSignature;  // base64 Ed25519 signature of the archive
};

// The RSS "appcast" that desktop self-updaters publish: one <item> per
// release, its archive in an <enclosure> whose attributes carry the length
// and the signature. Release attributes live in the namespace
// http://www.andymatuschak.org/xml-namespaces/sparkle, whatever prefix the
// feed binds to it ("sparkle" by custom).
class Appcast {
  public:
    static constexpr std::string_view releaseNamespace =
        "http://www.andymatuschak.org/xml-namespaces/sparkle";

    struct Parsed {
        UpdateStatus status; // NotAnAppcast, with the reason, when the text is no feed
        std::vector<AppcastItem> items;
    };
    // source names the feed in messages (its address).
    static Parsed parse(std::string_view text, std::string_view source);

    // The item of the highest version that is newer than installed, or
    // nullptr; items whose version is no dotted number are passed over.
    static const AppcastItem* newestNewerThan(const std::vector<AppcastItem>& items,
                                              std::string_view installed);
};

} // namespace corvane
