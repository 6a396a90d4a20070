#pragma once

#include <string>
#include <string_view>

namespace corvane {

// How one step of an update ended: a code to act on and a message for the
// user, in plain words, naming the file, address or version concerned.
struct UpdateStatus {
    enum class Code {
        Ok,
        UpToDate,           // nothing newer is offered
        Installed,          // the new version is in place
        Cancelled,          // the user stopped it; nothing changed
        Declined,           // the user chose not to install now
        NotInstalled,       // no Info.plist in the prefix
        NoFeed,             // no feed address, or one the program may not use
        FeedUnreachable,    // the transfer of the feed failed
        FeedHttpError,      // the feed's server answered with an error status (404, …)
        NotAnAppcast,       // an HTML page, or XML that is not an RSS appcast
        NoPublicKey,        // Info.plist holds no usable key: nothing can be verified
        DownloadFailed,     // the transfer of the archive failed or had an error status
        ShortDownload,      // fewer bytes arrived than the feed announced
        WrongLength,        // more bytes than announced
        BadSignature,       // the archive is not what the key holder signed
        UnsafeArchiveEntry, // an entry would land outside the prefix, or is a device
        BadArchive,         // not a readable tarball
        PrefixNotWritable,  // the package manager owns this installation
        InstallFailed,      // replacing the files failed; the old ones are back
    };

    Code code = Code::Ok;
    std::string message;

    bool ok() const { return code == Code::Ok; }
    static UpdateStatus success() { return {}; }
    static UpdateStatus failure(Code code, std::string message) {
        return {code, std::move(message)};
    }
    // The code's name, for logs and test output.
    static std::string_view name(Code code);
};

} // namespace corvane
