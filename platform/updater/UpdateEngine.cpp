/*
 * Carries out an update of one prefix in two calls. check() reads the installed bundle, fetches
 * and parses the feed and picks the newest newer item. install() takes that Check, downloads the
 * archive into a staging folder inside the installation and verifies its Ed25519 signature against
 * the installed public key. It then unpacks the archive and hands the file list to
 * FileSetReplacer. Each step returns an UpdateStatus and the first failure ends the call, while
 * the caller passes in the progress callback and the cancel flag.
 */
#include "UpdateEngine.h"

#include "ArchiveUnpacker.h"
#include "Ed25519Verifier.h"
#include "StagingFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemError.h"
#include "platform/calendar/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

using Code = UpdateStatus::Code;

// Any 2xx status counts as success.
bool httpSuccess(long status) {
    return status >= 200 && status < 300;
}

// write may take only part of the bytes, so this loops; EINTR retries, and a zero return counts as
// failure so the loop cannot spin.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string named(const AppcastItem& item) {
    return "corvane " + item.displayVersion;
}

} // namespace

UpdateEngine::UpdateEngine(std::string prefix, UpdateFetcher& fetcher, FileOperations files)
    : prefix_(std::move(prefix)), fetcher_(fetcher), files_(std::move(files)) {}

UpdateEngine::Check UpdateEngine::check(const std::string& feedUrl) {
    Check result;
    InstalledBundle::Read read = InstalledBundle::read(prefix_);
    result.bundle = std::move(read.bundle);
    if (!read.status.ok()) {
        result.status = std::move(read.status);
        return result;
    }
    // A non-empty feedUrl argument wins over the address in Info.plist.
    const std::string url = feedUrl.empty() ? result.bundle.feedUrl : feedUrl;
    if (url.empty()) {
        result.status = UpdateStatus::failure(
            Code::NoFeed, "This installation names no update feed, so it cannot be updated here.");
        return result;
    }
    std::string text;
    bool tooLarge = false;
    // The sink stops the transfer as soon as the next chunk would pass maxFeedBytes, so the text
    // never grows beyond that limit.
    const FetchResult fetched = fetcher_.fetch(url, [&](std::string_view chunk) {
        if (text.size() + chunk.size() > maxFeedBytes) {
            tooLarge = true;
            return false;
        }
        text.append(chunk);
        return true;
    });
    // Tested before fetched.ok, so a feed cut off for size is reported as too large whatever the
    // fetch returned; the shift turns the byte limit into whole MiB for the message.
    if (tooLarge) {
        result.status = UpdateStatus::failure(Code::NotAnAppcast,
                                              "The update feed at " + url + " is larger than " +
                                                  std::to_string(maxFeedBytes >> 20) +
                                                  " MiB: it is not an update feed.");
        return result;
    }
    if (!fetched.ok) {
        result.status = UpdateStatus::failure(
            Code::FeedUnreachable, "Could not reach the update feed at " + url + ": " +
                                       fetched.failure + ". Check your connection and try again.");
        return result;
    }
    if (!httpSuccess(fetched.httpStatus)) {
        result.status = UpdateStatus::failure(Code::FeedHttpError,
                                              "The update feed at " + url +
                                                  " could not be read: the server "
                                                  "answered HTTP " +
                                                  std::to_string(fetched.httpStatus) + ".");
        return result;
    }
    Appcast::Parsed feed = Appcast::parse(text, url);
    if (!feed.status.ok()) {
        result.status = std::move(feed.status);
        return result;
    }
    // Compares against the installed version string; null means no item is newer.
    const AppcastItem* newest = Appcast::newestNewerThan(feed.items, result.bundle.version);
    if (newest == nullptr) {
        result.status =
            UpdateStatus{Code::UpToDate, "You're up to date: corvane " + result.bundle.version +
                                             " is the newest version available."};
        return result;
    }
    // The item stays in result even when the prefix is not writable, so the message can name the
    // version found.
    result.update = *newest;
    if (!FileSetReplacer(prefix_, files_).prefixWritable())
        result.status = UpdateStatus::failure(
            Code::PrefixNotWritable, named(*newest) + " is available. corvane in " + prefix_ +
                                         " is updated by the system's package manager; use it "
                                         "to update corvane. Nothing was changed.");
    return result;
}

UpdateStatus UpdateEngine::download(const AppcastItem& item, const std::string& path,
                                    const Progress& progress, const std::atomic<bool>& cancel) {
    // O_EXCL refuses an existing file, and mode 0600 keeps the download readable by this user
    // only.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.valid())
        return UpdateStatus::failure(Code::InstallFailed, "Could not store the download in " +
                                                              path + " (" + errnoText(errno) +
                                                              "). Nothing was changed.");
    std::uint64_t received = 0;
    bool tooLong = false;
    bool writeFailed = false;
    const FetchResult fetched = fetcher_.fetch(item.url, [&](std::string_view chunk) {
        // Returning false from the sink stops the fetch; each reason sets its own flag so the
        // outcome can be told apart afterwards.
        if (cancel.load())
            return false;
        // Stops before writing past the announced length, so the file never holds more than
        // item.length bytes.
        if (received + chunk.size() > item.length) {
            tooLong = true;
            return false;
        }
        if (!writeAll(file.get(), chunk)) {
            writeFailed = true;
            return false;
        }
        received += chunk.size();
        if (progress)
            progress({UpdateProgress::Phase::Downloading, received, item.length});
        return true;
    });
    const std::string what = "The download of " + named(item) + " from " + item.url;
    // The order of these tests decides the message: cancel, a local write or close error, an HTTP
    // error status, excess length, a transport failure, then a short body. A zero httpStatus skips
    // the HTTP test.
    if (cancel.load())
        return UpdateStatus::failure(Code::Cancelled, "The update was cancelled. Nothing changed.");
    if (writeFailed || file.close() != 0)
        return UpdateStatus::failure(Code::InstallFailed, "Could not store the download in " +
                                                              path + " (" + errnoText(errno) +
                                                              "). Nothing was changed.");
    // An error page may be longer than the archive: its status says more.
    if (fetched.httpStatus != 0 && !httpSuccess(fetched.httpStatus))
        return UpdateStatus::failure(Code::DownloadFailed,
                                     what + " failed: the server answered HTTP " +
                                         std::to_string(fetched.httpStatus) + ". Nothing changed.");
    if (tooLong)
        return UpdateStatus::failure(Code::WrongLength,
                                     what + " is longer than the " + std::to_string(item.length) +
                                         " bytes the feed announced. It was not installed.");
    if (!fetched.ok)
        return UpdateStatus::failure(Code::DownloadFailed,
                                     what + " failed: " + fetched.failure + ". Nothing changed.");
    // For example, 900 of 1000 announced bytes gives ShortDownload; exactly item.length passes.
    if (received < item.length)
        return UpdateStatus::failure(
            Code::ShortDownload, what + " ended after " + std::to_string(received) + " of " +
                                     std::to_string(item.length) + " bytes. It was not installed.");
    return UpdateStatus::success();
}

UpdateStatus UpdateEngine::install(const Check& found, const Progress& progress,
                                   const std::atomic<bool>& cancel) {
    if (!found.update)
        return UpdateStatus::failure(Code::UpToDate, "There is no update to install.");
    const AppcastItem& item = *found.update;
    // A writable prefix, a usable public key and a known length are all required before any
    // network traffic.
    if (!FileSetReplacer(prefix_, files_).prefixWritable())
        return UpdateStatus::failure(Code::PrefixNotWritable,
                                     "corvane in " + prefix_ +
                                         " is updated by the system's package manager; use it "
                                         "to update corvane. Nothing was changed.");
    if (UpdateStatus key = Ed25519Verifier::check(found.bundle.publicKey); !key.ok())
        return key;
    // With a length of 0 every non-empty chunk would count as too long, so the item is refused
    // outright.
    if (item.length == 0)
        return UpdateStatus::failure(Code::WrongLength, "The feed gives no length for " +
                                                            named(item) +
                                                            ", so it cannot be checked. It was "
                                                            "not downloaded.");
    // Created inside share/corvane so that staging, the unpacked files and the backup share the
    // prefix's file system, as FileSetReplacer's renames require. The folder removes itself when
    // install() returns.
    StagingFolder staging(prefix_ + "/share/corvane");
    if (!staging.valid())
        return UpdateStatus::failure(Code::InstallFailed,
                                     "Could not prepare the update: " + staging.error() +
                                         ". Nothing was changed.");
    const std::string archive = staging.path() + "/archive";
    if (UpdateStatus status = download(item, archive, progress, cancel); !status.ok())
        return status;

    if (progress)
        progress({UpdateProgress::Phase::Verifying, item.length, item.length});
    // The read limit equals the announced length, which download() has already matched exactly.
    FileRead bytes = readFile(archive, item.length);
    if (bytes.status != FileRead::Status::Ok)
        return UpdateStatus::failure(Code::InstallFailed,
                                     "Could not read the download back: " + bytes.error +
                                         ". Nothing was changed.");
    if (UpdateStatus signature = Ed25519Verifier::verify(
            found.bundle.publicKey, item.edSignature, bytes.text, "The archive of " + named(item));
        !signature.ok())
        return signature;
    // Frees the archive's bytes in memory; unpacking reads the file again from disk.
    bytes.text = {};

    if (progress)
        progress({UpdateProgress::Phase::Unpacking, item.length, item.length});
    const std::string unpacked = staging.path() + "/new";
    if (::mkdir(unpacked.c_str(), 0755) != 0)
        return UpdateStatus::failure(Code::InstallFailed, "Could not make " + unpacked + " (" +
                                                              errnoText(errno) +
                                                              "). Nothing was changed.");
    // cancel lets the unpacker stop early; the test after it catches a cancel set too late for the
    // unpacker to see.
    ArchiveUnpacker::Unpacked files = ArchiveUnpacker::unpack(archive, unpacked, &cancel);
    if (!files.status.ok())
        return files.status;
    if (cancel.load())
        return UpdateStatus::failure(Code::Cancelled, "The update was cancelled. Nothing changed.");

    if (progress)
        progress({UpdateProgress::Phase::Installing, item.length, item.length});
    FileSetReplacer replacer(prefix_, files_);
    // The old files go to staging/old and are deleted with the staging folder once install()
    // returns.
    UpdateStatus replaced = replacer.replace(unpacked, files.paths, staging.path() + "/old");
    if (!replaced.ok()) {
        // Keeping the staging folder keeps the old files that a failed rollback left in
        // staging/old.
        if (replacer.rollBackIncomplete())
            staging.keep();
        return replaced;
    }
    return UpdateStatus{Code::Installed, named(item) + " is installed."};
}

} // namespace corvane
