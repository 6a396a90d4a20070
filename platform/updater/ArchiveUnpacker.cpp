/*
 * Unpacks a tar archive into a staging folder with libarchive, reading the file twice. The first
 * pass reads headers only: it turns each name into a plain relative path, refuses absolute paths,
 * ".." steps, devices, FIFOs and sockets, holds the entry count and declared sizes to the class
 * limits, and records symlink targets and the archive's own names by plain path. checkWays then
 * follows every symlink through the others and refuses any entry or hard-link target whose folders
 * pass through a symlink. Only after both succeed is the archive reopened and each surveyed entry
 * written under stagingDir by a disk writer. Any failure empties the returned path list.
 */
#include "ArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <deque>
#include <memory>
#include <set>

namespace corvane {

namespace {

using Code = UpdateStatus::Code;

// Paired with unique_ptr so every early return frees the libarchive handle with the matching free
// call.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using DiskWriter = std::unique_ptr<archive, WriteDeleter>;

// A link chain longer than this is refused, as the kernel refuses loops.
constexpr int maxLinkHops = 40;

// Splits on every slash and keeps empty steps: "a//b/" gives "a", "", "b", ""; "" gives one empty
// step, so the result is never empty.
std::vector<std::string> steps(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        result.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Rejoins steps with single slashes; an empty list gives "", the top folder.
std::string join(const std::vector<std::string>& parts) {
    std::string result;
    for (const std::string& part : parts)
        result += (result.empty() ? "" : "/") + part;
    return result;
}

// Used only to word the refusal message.
std::string describeType(mode_t type) {
    switch (type) {
    case AE_IFCHR:
        return "a character device";
    case AE_IFBLK:
        return "a block device";
    case AE_IFIFO:
        return "a FIFO";
    case AE_IFSOCK:
        return "a socket";
    default:
        return "a special file";
    }
}

// Any compression filter libarchive has, but only tar and GNU tar formats, read in 64 KiB blocks.
// On failure error is set and a null reader returned.
ArchiveReader openReader(const std::string& path, std::string& error) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        error = "out of memory";
        return reader;
    }
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        // Copied before reset, because the string belongs to the archive that reset frees.
        error = archive_error_string(reader.get());
        reader.reset();
    }
    return reader;
}

UpdateStatus unreadable(archive* reader) {
    return UpdateStatus::failure(Code::BadArchive,
                                 "The downloaded update is not a readable archive (" +
                                     std::string(archive_error_string(reader)) + ").");
}

// One entry as the first pass saw it.
struct Entry {
    std::string path; // plain form
    mode_t type = 0;
    std::string hardlink; // plain form, when a hard link
};

} // namespace

// Any ".." is refused even when it would stay inside: "a/../b" fails, while "./app//x" becomes
// "app/x" and "./" becomes "", the top folder.
std::optional<std::string> ArchiveUnpacker::relativePath(std::string_view name, std::string& why) {
    if (!name.empty() && name.front() == '/') {
        why = "has an absolute path";
        return std::nullopt;
    }
    std::vector<std::string> kept;
    for (const std::string& step : steps(name)) {
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            why = "steps out of its folder with \"..\"";
            return std::nullopt;
        }
        kept.push_back(step);
    }
    return join(kept);
}

// Resolves the link by hand: at holds the current folder as steps, and the target's steps are
// walked from a queue. Reaching another link prepends that link's target, so resolution goes on
// from the folder holding it. Example: "a/b/l" to "../c" walks at from [a, b] to [a] to [a, c] and
// returns true; a link at the top whose target is ".." returns false. A path absent from links
// also returns false.
bool ArchiveUnpacker::linkStaysInside(const std::string& linkPath,
                                      const std::map<std::string, std::string>& links) {
    std::vector<std::string> at = steps(linkPath);
    // steps always returns at least one step, so there is always a last one to drop.
    at.pop_back(); // a link's target is read from the folder it sits in
    const auto target = links.find(linkPath);
    if (target == links.end())
        return false;
    std::deque<std::string> toGo;
    int hops = 0;
    // Empty or absolute targets are refused; hops counts every link taken, the first included, so
    // a loop stops after maxLinkHops.
    auto follow = [&](const std::string& text) {
        if (text.empty() || text.front() == '/' || ++hops > maxLinkHops)
            return false;
        const std::vector<std::string> parts = steps(text);
        // Prepended so the new target is resolved before the steps that remained after the link.
        toGo.insert(toGo.begin(), parts.begin(), parts.end());
        return true;
    };
    if (!follow(target->second))
        return false;
    while (!toGo.empty()) {
        const std::string step = std::move(toGo.front());
        toGo.pop_front();
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(step);
        // at never holds empty or "." steps, so its join has the same plain form as the keys of
        // links.
        if (const auto link = links.find(join(at)); link != links.end()) {
            // The link's own name is dropped because its target is relative to the folder holding
            // it.
            at.pop_back();
            if (!follow(link->second))
                return false;
        }
    }
    return true;
}

namespace {

// What the first pass learns of the archive.
struct Survey {
    // Every accepted entry in archive order, repeats included; extract relies on this order.
    std::vector<Entry> entries;
    // On a repeated path the last symlink target stays.
    std::map<std::string, std::string> links; // plain path → target
    // The archive's own spelling, kept only to quote in messages; on a repeated path the first
    // stays.
    std::map<std::string, std::string> names; // plain path → name in the archive
};

UpdateStatus unsafe(const std::string& name, const std::string& why) {
    return UpdateStatus::failure(Code::UnsafeArchiveEntry,
                                 "The update's archive holds an unsafe entry \"" + name +
                                     "\": it " + why + ". Nothing was installed.");
}

// First pass: headers only; each entry's own path and type.
UpdateStatus survey(archive* reader, Survey& found) {
    // Sums declared sizes, a negative size counting as 0; bytes actually written are not counted.
    std::uint64_t totalBytes = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int next = archive_read_next_header(reader, &entry);
        if (next == ARCHIVE_EOF)
            return UpdateStatus::success();
        // ARCHIVE_WARN still yields a usable header, so only worse results stop the survey.
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return unreadable(reader);
        const char* rawName = archive_entry_pathname(entry);
        // A missing name becomes "", which relativePath maps to the top folder.
        const std::string name = rawName != nullptr ? rawName : "";
        std::string why;
        const std::optional<std::string> path = ArchiveUnpacker::relativePath(name, why);
        if (!path)
            return unsafe(name, why);
        Entry seen{*path, archive_entry_filetype(entry), {}};
        // Tested before the type, so a hard-link entry is judged by its target whatever type its
        // header gives. A target that is absolute, has "..", or is the top folder itself is
        // refused.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const std::optional<std::string> target = ArchiveUnpacker::relativePath(hardlink, why);
            if (!target || target->empty())
                return unsafe(name, "is a hard link to \"" + std::string(hardlink) + "\", outside");
            seen.hardlink = *target;
        } else if (seen.type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // Stored as written; a missing target becomes "", which linkStaysInside refuses.
            found.links[*path] = target != nullptr ? target : "";
        } else if (seen.type != AE_IFREG && seen.type != AE_IFDIR) {
            return unsafe(name, "is " + describeType(seen.type));
        }
        // Checked before the entry is stored, so at most maxEntries are accepted.
        if (found.entries.size() >= ArchiveUnpacker::maxEntries)
            return UpdateStatus::failure(
                Code::BadArchive, "The update's archive holds more than " +
                                      std::to_string(ArchiveUnpacker::maxEntries) + " entries.");
        totalBytes +=
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        // Reported in MiB: maxTotalBytes >> 20 is 1024.
        if (totalBytes > ArchiveUnpacker::maxTotalBytes)
            return UpdateStatus::failure(Code::BadArchive,
                                         "The update's archive unpacks to more than " +
                                             std::to_string(ArchiveUnpacker::maxTotalBytes >> 20) +
                                             " MiB.");
        found.names.emplace(*path, name);
        found.entries.push_back(std::move(seen));
        // Skips the data so this pass reads headers only.
        if (archive_read_data_skip(reader) != ARCHIVE_OK)
            return unreadable(reader);
    }
}

// The entries against each other: links followed through the other links,
// and nothing written through a link (every folder on an entry's way is a
// real folder of the staging tree).
UpdateStatus checkWays(const Survey& found) {
    // Each path in entries and links has a name, because survey adds all three in the same step or
    // fails.
    auto name = [&](const std::string& path) { return found.names.at(path); };
    // Every symlink is checked before any entry, so the first refusal names a link.
    for (const auto& [path, target] : found.links) {
        if (!ArchiveUnpacker::linkStaysInside(path, found.links))
            return unsafe(name(path), "is a link to \"" + target + "\", outside the installation");
    }
    for (const Entry& e : found.entries) {
        for (const std::string* path : {&e.path, &e.hardlink}) {
            std::size_t slash = 0;
            // Finds each slash from index 1 and looks up the prefix before it: "a/l/x" with a link
            // "a/l" is refused at "a/l". The full path itself is not looked up, as an entry may
            // itself be a link.
            while ((slash = path->find('/', slash + 1)) != std::string::npos) {
                if (found.links.count(path->substr(0, slash)) != 0)
                    return unsafe(name(e.path),
                                  "goes through the link \"" + path->substr(0, slash) + "\"");
            }
        }
        // A hard link may not point at a symlink of the archive either.
        if (!e.hardlink.empty() && found.links.count(e.hardlink) != 0)
            return unsafe(name(e.path), "is a hard link to the link \"" + e.hardlink + "\"");
    }
    return UpdateStatus::success();
}

// Second pass: what the first accepted, into the staging folder.
UpdateStatus extract(archive* reader, archive* writer, const Survey& found,
                     const std::string& stagingDir, const std::atomic<bool>* cancel,
                     std::vector<std::string>& paths) {
    // Keeps paths listed once when the archive repeats them.
    std::set<std::string> listed;
    archive_entry* entry = nullptr;
    for (const Entry& e : found.entries) {
        // Checked once per entry, before its header is read.
        if (cancel != nullptr && cancel->load())
            return UpdateStatus::failure(Code::Cancelled, "The update was cancelled.");
        // Reads the next header for each surveyed entry, which relies on the second read giving
        // the same headers in the same order as the first.
        if (const int next = archive_read_next_header(reader, &entry);
            next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return unreadable(reader);
        // The top folder maps onto stagingDir itself, so nothing is written for it.
        if (e.path.empty())
            continue; // the top folder itself
        const std::string& name = found.names.at(e.path);
        auto cannot = [&](std::string_view what, archive* where) {
            return UpdateStatus::failure(Code::BadArchive, std::string(what) + " \"" + name +
                                                               "\" of the update (" +
                                                               archive_error_string(where) + ").");
        };
        // The checked plain path replaces the archive's name, so the archive's own spelling never
        // reaches the disk.
        archive_entry_set_pathname(entry, (stagingDir + "/" + e.path).c_str());
        if (!e.hardlink.empty())
            archive_entry_set_hardlink(entry, (stagingDir + "/" + e.hardlink).c_str());
        // A folder the archive makes read-only must still take its files.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) |
                                          (e.type == AE_IFDIR ? 0700 : 0));
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            return cannot("Could not unpack", writer);
        // Only regular files with content get data copied; a hard link takes its content from its
        // target.
        if (e.type == AE_IFREG && e.hardlink.empty() && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r = ARCHIVE_OK;
            while ((r = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
                    return cannot("Could not write", writer);
            }
            // The loop stops on anything but ARCHIVE_OK; only ARCHIVE_EOF means all the data came
            // through.
            if (r != ARCHIVE_EOF)
                return cannot("The archive is damaged at", reader);
        }
        if (archive_write_finish_entry(writer) != ARCHIVE_OK)
            return cannot("Could not finish", writer);
        // Folders are not listed; a repeated path stays at the place it was first seen.
        if (e.type != AE_IFDIR && listed.insert(e.path).second)
            paths.push_back(e.path);
    }
    // Closing the writer can still fail, so it is checked like each entry.
    if (archive_write_close(writer) != ARCHIVE_OK)
        return UpdateStatus::failure(Code::BadArchive,
                                     "Could not finish unpacking the update (" +
                                         std::string(archive_error_string(writer)) + ").");
    return UpdateStatus::success();
}

} // namespace

ArchiveUnpacker::Unpacked ArchiveUnpacker::unpack(const std::string& archivePath,
                                                  const std::string& stagingDir,
                                                  const std::atomic<bool>* cancel) {
    Unpacked result;
    // Clears paths so a failed result never lists files.
    auto fail = [&](UpdateStatus status) {
        result.status = std::move(status);
        result.paths.clear();
        return result;
    };
    std::string error;
    ArchiveReader reader = openReader(archivePath, error);
    if (!reader)
        return fail(UpdateStatus::failure(
            Code::BadArchive, "The downloaded update is not a readable archive (" + error + ")."));
    Survey found;
    if (UpdateStatus status = survey(reader.get(), found); !status.ok())
        return fail(std::move(status));
    if (UpdateStatus status = checkWays(found); !status.ok())
        return fail(std::move(status));

    // The first reader was used up by skipping through it, so the archive is opened again from the
    // start; the same error text is reused.
    reader = openReader(archivePath, error);
    DiskWriter writer(archive_write_disk_new());
    if (!reader || !writer)
        return fail(UpdateStatus::failure(
            Code::BadArchive, "The downloaded update could not be read again (" + error + ")."));
    // A second line of defence should the checks above miss a case.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (UpdateStatus status =
            extract(reader.get(), writer.get(), found, stagingDir, cancel, result.paths);
        !status.ok())
        return fail(std::move(status));
    // An archive holding only folders, or only its top folder, counts as a failure.
    if (result.paths.empty())
        return fail(
            UpdateStatus::failure(Code::BadArchive, "The update's archive holds no files."));
    return result;
}

} // namespace corvane
