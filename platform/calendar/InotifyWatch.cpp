/*
 * Wraps one non-blocking inotify descriptor: add and remove manage watches on it, and drain
 * empties its queue into Event values. Every method does nothing when the descriptor could not be
 * made, and the constructor keeps the reason as text.
 */
#include "InotifyWatch.h"

#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>

namespace corvane {

InotifyWatch::InotifyWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_.valid())
        error_ = "cannot start inotify: " + errnoText(errno);
}

std::optional<int> InotifyWatch::add(const std::string& path, std::uint32_t mask,
                                     std::string* error) {
    if (!fd_.valid())
        return std::nullopt;
    const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
    if (wd < 0) {
        if (error != nullptr)
            *error = "cannot watch " + path + ": " + errnoText(errno);
        return std::nullopt;
    }
    return wd;
}

void InotifyWatch::remove(int wd) {
    if (fd_.valid())
        ::inotify_rm_watch(fd_.get(), wd);
}

std::vector<InotifyWatch::Event> InotifyWatch::drain() {
    std::vector<Event> events;
    if (!fd_.valid())
        return events;
    // Aligned for inotify_event, so whole records can be read into it; one read can return many
    // records.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        // Interrupted by a signal before reading anything: read again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EAGAIN: the queue is empty
        // Each record is a header and then len bytes of name padded with NULs, so the next record
        // starts sizeof header + len further on.
        for (ssize_t at = 0; at < n;) {
            inotify_event header;
            std::memcpy(&header, buffer + at, sizeof header);
            const char* name = buffer + at + sizeof header;
            events.push_back(Event{header.wd, header.mask,
                                   header.len > 0 ? std::string(name, ::strnlen(name, header.len))
                                                  : std::string()});
            at += static_cast<ssize_t>(sizeof header + header.len);
        }
    }
    return events;
}

} // namespace corvane
