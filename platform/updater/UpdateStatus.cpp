/*
 * Turns each UpdateStatus code into its enumerator's spelling, for logs and test output; the text
 * is fixed and never includes the status message.
 */
#include "UpdateStatus.h"

namespace corvane {

// The returned views point at string literals, so they stay valid for the whole program and need
// no copy.
std::string_view UpdateStatus::name(Code code) {
    switch (code) {
    case Code::Ok:
        return "Ok";
    case Code::UpToDate:
        return "UpToDate";
    case Code::Installed:
        return "Installed";
    case Code::Cancelled:
        return "Cancelled";
    case Code::Declined:
        return "Declined";
    case Code::NotInstalled:
        return "NotInstalled";
    case Code::NoFeed:
        return "NoFeed";
    case Code::FeedUnreachable:
        return "FeedUnreachable";
    case Code::FeedHttpError:
        return "FeedHttpError";
    case Code::NotAnAppcast:
        return "NotAnAppcast";
    case Code::NoPublicKey:
        return "NoPublicKey";
    case Code::DownloadFailed:
        return "DownloadFailed";
    case Code::ShortDownload:
        return "ShortDownload";
    case Code::WrongLength:
        return "WrongLength";
    case Code::BadSignature:
        return "BadSignature";
    case Code::UnsafeArchiveEntry:
        return "UnsafeArchiveEntry";
    case Code::BadArchive:
        return "BadArchive";
    case Code::PrefixNotWritable:
        return "PrefixNotWritable";
    case Code::InstallFailed:
        return "InstallFailed";
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to Code.
    return "?";
}

} // namespace corvane
