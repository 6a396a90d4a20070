/*
 * Reads and writes the store's files and makes its identifiers. readFile and writeFileAtomically
 * both return an ItemStamp (inode, size, modification time in nanoseconds) taken from the file
 * they touched, so a caller can later compare it with statRegularFile and tell whether another
 * program changed the file. New files go in through an unnamed O_TMPFILE link when allowed,
 * otherwise through AtomicFile. Listing, removal, a content hash and UUID generation are small
 * helpers around the system calls.
 */
#include "FileIo.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Mixing the inode in means a file replaced by rename differs even with the same size and time;
// the time is one nanosecond count, e.g. 10 s and 5 ns give 10000000005.
ItemStamp stampOf(const struct stat& st) {
    return ItemStamp{static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                         st.st_mtim.tv_nsec};
}

std::string failure(std::string_view what, const std::string& path, int error) {
    return SystemError{std::string(what), path, error}.message();
}

// getrandom may deliver fewer bytes than asked or be interrupted, so it loops until all n are
// filled; any other error gives false.
bool randomBytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Two lowercase digits per byte, high nibble first: 0xa5 becomes "a5".
std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

} // namespace

// status becomes Ok only at the very end, so every early return leaves error set and status not
// Ok.
FileRead readFile(const std::string& path, std::size_t maxBytes) {
    FileRead result;
    // Non-blocking: a FIFO put where a file should be would otherwise hold
    // open() until some writer comes. Regular files ignore the flag.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // ENOENT is told apart so a caller can treat a vanished file as deleted rather than as
        // unreadable.
        result.status = errno == ENOENT ? FileRead::Status::Missing : FileRead::Status::Failed;
        result.error = failure("cannot open", path, errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.error = failure("cannot stat", path, errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = "not a regular file: " + path;
        return result;
    }
    // The limit is checked before the buffer is sized, so an oversized file allocates nothing.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        result.error = "too large (" + std::to_string(st.st_size) + " bytes): " + path;
        return result;
    }
    result.stamp = stampOf(st);
    result.text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // The size as stat gave it is read into the text; what a writer adds
    // meanwhile goes through a small buffer, so that the text is not made
    // bigger (and kept so, by whoever keeps it) just to find the end.
    char more[512];
    // Reading runs to end of file (read returning 0), not just to the stat size, so a file that
    // grew meanwhile is read whole.
    for (;;) {
        const bool full = got == result.text.size();
        const ssize_t n =
            full ? ::read(fd.get(), more, sizeof more)
                 : ::read(fd.get(), result.text.data() + got, result.text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = failure("cannot read", path, errno);
            return result;
        }
        if (n == 0)
            break;
        if (full)
            result.text.append(more, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
        // Growth past maxBytes while reading fails the same way as a file too large at the start.
        if (got > maxBytes) {
            result.error = "too large (grew while read): " + path;
            return result;
        }
    }
    // Trims the text when the file shrank after fstat and fewer bytes arrived than stat gave.
    result.text.resize(got);
    result.status = FileRead::Status::Ok;
    return result;
}

namespace {

// write may take only part of the bytes, so the rest is retried until none remain; false on any
// error but EINTR.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A new file written without a name (O_TMPFILE) and then linked in under
// its own: a link never replaces, a crash leaves nothing behind, and no
// temporary name is made and renamed. nullopt where the file system or the
// missing /proc do not allow it: the named temporary is used then.
std::optional<FileWrite> linkNewFile(const std::string& dir, const std::string& name,
                                     std::string_view text) {
    FileDescriptor fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.valid())
        return std::nullopt;
    const std::string target = dir + "/" + name;
    FileWrite result;
    struct stat st {};
    // The stat is taken from the open descriptor, so the stamp describes the very file that gets
    // linked.
    if (!writeAll(fd.get(), text) || ::fstat(fd.get(), &st) != 0) {
        result.error = failure("cannot write", target, errno);
        return result;
    }
    const std::string unnamed = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int error = errno;
        // Only a missing /proc sends the caller to the fallback; any other link failure is
        // returned as an error, not retried.
        if (error == ENOENT && !isDirectory("/proc/self/fd"))
            return std::nullopt;
        // EEXIST means some file already holds the name; nameTaken lets the caller choose another
        // name instead of overwriting.
        result.nameTaken = error == EEXIST;
        result.error = failure("cannot write", target, error);
        return result;
    }
    // A failing close can report a write error late, so the name just linked is removed again
    // rather than left pointing at a bad file.
    if (fd.close() != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        result.error = failure("cannot write", target, error);
        return result;
    }
    result.ok = true;
    result.stamp = stampOf(st);
    return result;
}

} // namespace

FileWrite writeFileAtomically(const std::string& dir, const std::string& name,
                              std::string_view text, Durability durability, Replace replace) {
    // Only a no-replace, fast write tries the unnamed link; every other combination, and a link
    // that is not possible, goes to AtomicFile.
    if (replace == Replace::Never && durability == Durability::Fast)
        if (std::optional<FileWrite> linked = linkNewFile(dir, name, text))
            return std::move(*linked);
    const AtomicFile::Result written = AtomicFile::write(dir, name, text, durability, replace);
    FileWrite result;
    result.ok = written.ok();
    result.nameTaken = written.nameTaken;
    if (written.error)
        result.error = written.error->message();
    if (written.ok())
        result.stamp = stampOf(written.info);
    return result;
}

// stat follows symbolic links; missing paths and anything but a regular file give nullopt.
std::optional<ItemStamp> statRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stampOf(st);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names come in readdir order, unsorted, without "." and "..".
std::optional<std::vector<std::string>> listFolder(const std::string& path, std::string* error) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
        if (error != nullptr)
            *error = failure("cannot list", path, errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

// An already missing file counts as removed, so removing twice succeeds.
bool removeFile(const std::string& path, std::string* error) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    if (error != nullptr)
        *error = failure("cannot remove", path, errno);
    return false;
}

// Each byte is XORed in and the 64-bit value multiplied, wrapping; an empty input returns the
// starting value.
std::uint64_t contentHash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string makeUuid() {
    unsigned char b[16];
    if (!randomBytes(b, sizeof b)) {
        // getrandom only fails on kernels older than 3.17; a clock-seeded
        // fallback keeps UIDs unique enough within one store.
        const auto now = static_cast<std::uint64_t>(std::time(nullptr)) ^
                         (static_cast<std::uint64_t>(::getpid()) << 32) ^
                         reinterpret_cast<std::uintptr_t>(&b);
        // The counter makes fallback UIDs from the same second and process differ.
        static std::uint64_t counter = 0;
        std::uint64_t x = now + ++counter * 0x9e3779b97f4a7c15ULL;
        for (unsigned char& byte : b) {
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdULL;
            byte = static_cast<unsigned char>(x >> 56);
        }
    }
    // Sets the version nibble to 4 and the variant bits to 10, as the UUID layout requires for
    // random UUIDs.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits split 8-4-4-4-12 with hyphens.
    const std::string h = hex(b, sizeof b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

} // namespace corvane
