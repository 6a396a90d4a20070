#include "ArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <set>

namespace corvane {

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using DiskWriter = std::unique_ptr<archive, WriteDeleter>;

std::vector<std::string_view> steps(std::string_view path) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        result.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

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

} // namespace

std::optional<std::string> ArchiveUnpacker::relativePath(std::string_view name, std::string& why) {
    if (!name.empty() && name.front() == '/') {
        why = "has an absolute path";
        return std::nullopt;
    }
    std::string result;
    for (std::string_view step : steps(name)) {
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            why = "steps out of its folder with \"..\"";
            return std::nullopt;
        }
        if (!result.empty())
            result += '/';
        result += step;
    }
    return result;
}

bool ArchiveUnpacker::linkStaysInside(std::string_view entryPath, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    // Depth of the folder the link sits in; each ".." of the target climbs one.
    std::vector<std::string_view> folder = steps(entryPath);
    folder.pop_back();
    std::size_t depth = folder.size();
    for (std::string_view step : steps(target)) {
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            if (depth == 0)
                return false;
            --depth;
        } else {
            ++depth;
        }
    }
    return true;
}

ArchiveUnpacker::Unpacked ArchiveUnpacker::unpack(const std::string& archivePath,
                                                  const std::string& stagingDir,
                                                  const std::atomic<bool>* cancel) {
    Unpacked result;
    auto fail = [&](UpdateStatus::Code code, std::string message) {
        result.status = UpdateStatus::failure(code, std::move(message));
        return result;
    };
    ArchiveReader reader(archive_read_new());
    DiskWriter writer(archive_write_disk_new());
    if (!reader || !writer)
        return fail(UpdateStatus::Code::BadArchive, "Out of memory while opening the archive.");
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    // The checks below come first and give the reason; these flags are a
    // second line should one of them miss a case.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return fail(UpdateStatus::Code::BadArchive,
                    "The downloaded update is not a readable archive (" +
                        std::string(archive_error_string(reader.get())) + ").");

    std::set<std::string> seen;
    std::uint64_t totalBytes = 0;
    archive_entry* entry = nullptr;
    while (true) {
        if (cancel != nullptr && cancel->load())
            return fail(UpdateStatus::Code::Cancelled, "The update was cancelled.");
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return fail(UpdateStatus::Code::BadArchive,
                        "The downloaded update is not a readable archive (" +
                            std::string(archive_error_string(reader.get())) + ").");
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName != nullptr ? rawName : "";
        auto unsafe = [&](const std::string& why) {
            return fail(UpdateStatus::Code::UnsafeArchiveEntry,
                        "The update's archive holds an unsafe entry \"" + name + "\": it " + why +
                            ". Nothing was installed.");
        };
        std::string why;
        const std::optional<std::string> path = relativePath(name, why);
        if (!path)
            return unsafe(why);
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink != nullptr) {
            const std::optional<std::string> target = relativePath(hardlink, why);
            if (!target || target->empty())
                return unsafe("is a hard link to \"" + std::string(hardlink) + "\", outside");
            archive_entry_set_hardlink(entry, (stagingDir + "/" + *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !linkStaysInside(*path, target))
                return unsafe("is a link to \"" + std::string(target ? target : "") +
                              "\", outside the installation");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return unsafe("is " + describeType(type));
        }
        if (path->empty())
            continue; // the top folder itself
        if (seen.size() >= maxEntries)
            return fail(UpdateStatus::Code::BadArchive, "The update's archive holds more than " +
                                                            std::to_string(maxEntries) +
                                                            " entries.");
        totalBytes +=
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (totalBytes > maxTotalBytes)
            return fail(UpdateStatus::Code::BadArchive,
                        "The update's archive unpacks to more than " +
                            std::to_string(maxTotalBytes >> 20) + " MiB.");
        archive_entry_set_pathname(entry, (stagingDir + "/" + *path).c_str());
        // A folder the archive makes read-only must still take its files.
        archive_entry_set_perm(entry,
                               (archive_entry_perm(entry) & 0755) | (type == AE_IFDIR ? 0700 : 0));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return fail(UpdateStatus::Code::BadArchive,
                        "Could not unpack \"" + name + "\" of the update (" +
                            std::string(archive_error_string(writer.get())) + ").");
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r = ARCHIVE_OK;
            while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return fail(UpdateStatus::Code::BadArchive,
                                "Could not write \"" + name + "\" of the update (" +
                                    std::string(archive_error_string(writer.get())) + ").");
            }
            if (r != ARCHIVE_EOF)
                return fail(UpdateStatus::Code::BadArchive,
                            "The update's archive is damaged at \"" + name + "\" (" +
                                std::string(archive_error_string(reader.get())) + ").");
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return fail(UpdateStatus::Code::BadArchive,
                        "Could not finish \"" + name + "\" of the update (" +
                            std::string(archive_error_string(writer.get())) + ").");
        if (type != AE_IFDIR && seen.insert(*path).second)
            result.paths.push_back(*path);
    }
    if (result.paths.empty())
        return fail(UpdateStatus::Code::BadArchive, "The update's archive holds no files.");
    return result;
}

} // namespace corvane
