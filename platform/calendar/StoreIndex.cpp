/*
 * Keeps the index in memory as UID → Stored and mirrors each change as one escaped, tab-separated
 * line appended to a journal file. load() replays the journal line by line after the header, set()
 * and erase() append only when they change something, and compact() rewrites the file from the map
 * and reopens it for appending. lines_ counts the lines in the file, so append() and load() can
 * compact once it passes twice the entries plus 4096. Calendar names are shared by number through
 * calendars_ and calendarNumbers_, and only file names other than "<uid>.ics" are kept, in
 * otherFileNames_.
 */
#include "StoreIndex.h"

#include "platform/Log.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace corvane {

namespace {

// load() refuses any file that does not begin with exactly this line, number included.
constexpr std::string_view header = "corvane calendar index 1\n";
constexpr std::size_t maxIndexBytes = std::size_t(1) << 30;

// Escapes backslash, tab, newline and carriage return so a field never holds the tab separator or
// a line break; unescape reverses it. Example: a, tab, b becomes a, backslash, t, b.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A lone backslash at the end or an unknown escape fails, which makes applyLine count the line as
// malformed.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

// True only when all of a non-empty text is one number in base: "12x" and "" fail, and so does a
// value out of Number's range.
template <class Number> bool number(std::string_view text, Number& out, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits at every tab and keeps empty fields: a line with n tabs gives n+1 fields, so a, tab, tab,
// b gives three.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto tab = line.find('\t');
        out.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return out;
        line.remove_prefix(tab + 1);
    }
}

// Lower-case hex without leading zeros; 16 digits hold any 64-bit value, and applyLine reads it
// back in base 16.
std::string hexHash(std::uint64_t hash) {
    char buffer[17];
    const auto [end, error] = std::to_chars(buffer, buffer + 16, hash, 16);
    (void)error;
    return std::string(buffer, end);
}

// Lines are appended field by field: a literal prepended to a temporary
// string makes GCC 12 report a false -Wrestrict at -O3.
std::string setLine(const std::string& uid, const IndexEntry& e) {
    // Example: UID "x", calendar "c", file "x.ics", stamp 5, 10, 99 and hash 255 give "+x", tab,
    // "c", tab, "x.ics", tab, "5", tab, "10", tab, "99", tab, "ff" and a newline: seven fields
    // after the "+".
    std::string line("+");
    for (const std::string& field :
         {escaped(uid), escaped(e.calendarUid), escaped(e.fileName), std::to_string(e.stamp.inode),
          std::to_string(e.stamp.size), std::to_string(e.stamp.mtimeNs)}) {
        line += field;
        line += '\t';
    }
    line += hexHash(e.hash);
    line += '\n';
    return line;
}

std::string eraseLine(const std::string& uid) {
    std::string line("-");
    line += escaped(uid);
    line += '\n';
    return line;
}

std::string ownFileName(const std::string& uid) {
    return uid + ".ics";
}

// True only for the name uid + ".ics": for UID "abc" only "abc.ics", since the length leaves no
// room between prefix and suffix.
bool isOwnFileName(const std::string& uid, const std::string& fileName) {
    return fileName.size() == uid.size() + 4 && fileName.starts_with(uid) &&
           fileName.ends_with(".ics");
}

} // namespace
StoreIndex::StoreIndex(std::string path) : path_(std::move(path)) {}

// A calendar name gets the next number the first time it is seen, so numbers are indexes into
// calendars_. otherFileNames_ is kept in step: an own name drops any other name recorded earlier
// for the UID.
StoreIndex::Stored StoreIndex::stored(const std::string& uid, const IndexEntry& entry) {
    Stored out;
    auto number = calendarNumbers_.find(entry.calendarUid);
    if (number == calendarNumbers_.end()) {
        number = calendarNumbers_
                     .emplace(entry.calendarUid, static_cast<std::uint32_t>(calendars_.size()))
                     .first;
        calendars_.push_back(entry.calendarUid);
    }
    out.calendar = number->second;
    out.ownFileName = isOwnFileName(uid, entry.fileName);
    if (out.ownFileName)
        otherFileNames_.erase(uid);
    else
        otherFileNames_[uid] = entry.fileName;
    out.stamp = entry.stamp;
    out.hash = entry.hash;
    return out;
}

// Inverse of stored(): the file name is rebuilt from the UID, or looked up when it is not the
// UID's own.
IndexEntry StoreIndex::entry(const std::string& uid, const Stored& stored) const {
    return IndexEntry{calendars_[stored.calendar],
                      stored.ownFileName ? ownFileName(uid) : otherFileNames_.at(uid), stored.stamp,
                      stored.hash};
}

// Applies one complete line; false when it is malformed.
bool StoreIndex::applyLine(std::string_view line) {
    if (line.empty())
        return false;
    std::string uid;
    // An erase line for a UID with no entry is accepted and changes nothing.
    if (line[0] == '-') {
        if (!unescape(line.substr(1), uid))
            return false;
        entries_.erase(uid);
        otherFileNames_.erase(uid);
        return true;
    }
    if (line[0] != '+')
        return false;
    const auto f = fields(line.substr(1));
    IndexEntry e;
    // Exactly seven fields and a non-empty UID; any field that does not read rejects the line
    // before the entries change.
    if (f.size() != 7 || !unescape(f[0], uid) || uid.empty() || !unescape(f[1], e.calendarUid) ||
        !unescape(f[2], e.fileName) || !number(f[3], e.stamp.inode) ||
        !number(f[4], e.stamp.size) || !number(f[5], e.stamp.mtimeNs) || !number(f[6], e.hash, 16))
        return false;
    // A later line for the same UID replaces the earlier one, so a replay ends with the last state
    // of each task.
    entries_[uid] = stored(uid, e);
    return true;
}

StoreIndex::Load StoreIndex::load(std::string& problem) {
    // Cleared first, so Missing and Corrupt both leave an empty index.
    entries_.clear();
    otherFileNames_.clear();
    journal_.reset();
    lines_ = 0;
    const FileRead file = readFile(path_, maxIndexBytes);
    if (file.status == FileRead::Status::Missing)
        return Load::Missing;
    if (file.status != FileRead::Status::Ok) {
        problem = file.error;
        return Load::Corrupt;
    }
    std::string_view text = file.text;
    if (!text.starts_with(header)) {
        problem = "it does not start with the expected header";
        return Load::Corrupt;
    }
    text.remove_prefix(header.size());
    for (std::size_t lineNumber = 2;; ++lineNumber) {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) {
            if (!text.empty())
                Log::line("calendar store: the last line of " + path_ +
                          " was cut short (a crash while writing); ignoring it");
            break;
        }
        // One malformed line discards everything replayed so far rather than keep part of the
        // index.
        if (!applyLine(text.substr(0, newline))) {
            entries_.clear();
            otherFileNames_.clear();
            problem = "line " + std::to_string(lineNumber) + " is malformed";
            return Load::Corrupt;
        }
        ++lines_;
        text.remove_prefix(newline + 1);
    }
    // Example: 1000 entries and 6097 lines exceed 2 × 1000 + 4096 and compact; with fewer lines
    // the file is kept and appended to.
    if (lines_ > 2 * entries_.size() + 4096 || !text.empty())
        compact(); // also drops a line that was cut short, before appending after it
    else
        openJournal();
    return Load::Loaded;
}

std::optional<IndexEntry> StoreIndex::find(const std::string& uid) const {
    const auto it = entries_.find(uid);
    if (it == entries_.end())
        return std::nullopt;
    return entry(uid, it->second);
}

// The views point at keys in entries_ and stay usable while those UIDs stay in the index.
std::vector<std::string_view> StoreIndex::uids() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const auto& [uid, stored] : entries_)
        out.push_back(uid);
    return out;
}

void StoreIndex::set(const std::string& uid, const IndexEntry& entry) {
    // An unchanged entry writes nothing, so confirming every task again adds no lines to the file.
    if (const auto it = entries_.find(uid); it != entries_.end()) {
        const Stored& known = it->second;
        if (calendars_[known.calendar] == entry.calendarUid && known.stamp == entry.stamp &&
            known.hash == entry.hash &&
            (known.ownFileName ? isOwnFileName(uid, entry.fileName)
                               : otherFileNames_.at(uid) == entry.fileName))
            return;
    }
    // The map changes before append(), so a compact() started by append() writes the new entry
    // too.
    entries_[uid] = stored(uid, entry);
    append(setLine(uid, entry));
}

void StoreIndex::erase(const std::string& uid) {
    otherFileNames_.erase(uid);
    if (entries_.erase(uid) == 1)
        append(eraseLine(uid));
}

void StoreIndex::append(const std::string& line) {
    // Counted before the limit check; past it the whole file is rewritten from the map, which
    // already holds this change, so the line itself is not written.
    ++lines_;
    if (lines_ > 2 * entries_.size() + 4096) {
        compact();
        return;
    }
    // While the journal is closed each append tries to open it again; when that fails the change
    // is only in memory until a compact succeeds.
    if (!journal_.valid() && !openJournal())
        return;
    // One write per line: with O_APPEND a line lands whole or (on a crash) cut
    // short at the end, which load() ignores.
    const ssize_t n = ::write(journal_.get(), line.data(), line.size());
    // journalFailed_ keeps this to one log line until compact() succeeds and clears it.
    if (n != static_cast<ssize_t>(line.size()) && !journalFailed_) {
        journalFailed_ = true;
        Log::line("calendar store: cannot append to " + path_ + ": " +
                  (n < 0 ? errnoText(errno) : std::string("short write")) +
                  "; the index is written whole at the next chance");
    }
}

bool StoreIndex::openJournal() {
    // Non-blocking, and only a regular file: a FIFO in its place must not
    // hold the store up.
    journal_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
    // errno is read before fstat can change it.
    std::string problem = journal_.valid() ? std::string() : errnoText(errno);
    struct stat st {};
    if (journal_.valid() && (::fstat(journal_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        journal_.reset();
        problem = "not a regular file";
    }
    if (!journal_.valid() && !journalFailed_) {
        journalFailed_ = true;
        Log::line("calendar store: cannot open " + path_ + ": " + problem);
    }
    return journal_.valid();
}

// calendars_ is kept, so calendar numbers already handed out stay valid.
void StoreIndex::replaceAll(const std::unordered_map<std::string, IndexEntry>& entries) {
    entries_.clear();
    otherFileNames_.clear();
    for (const auto& [uid, e] : entries)
        entries_.emplace(uid, stored(uid, e));
    compact();
}

// The header and then one "+" line per entry, the same form append() writes, so load() reads a
// compacted file like any other.
bool StoreIndex::compact() {
    std::string text(header);
    text.reserve(header.size() + entries_.size() * 96);
    for (const auto& [uid, stored] : entries_)
        text += setLine(uid, entry(uid, stored));
    const auto slash = path_.find_last_of('/');
    // A path without a slash lies in the current folder.
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const FileWrite written = writeFileAtomically(dir, name, text, Durability::Fast);
    // Closed whichever way the write went. When append() called this and the write failed, lines_
    // stays above the limit and the next append() tries the rewrite again.
    journal_.reset();
    if (!written.ok) {
        Log::line("calendar store: cannot write the index: " + written.error);
        return false;
    }
    // The file now holds one line per entry after the header, which load() does not count either.
    lines_ = entries_.size();
    journalFailed_ = false;
    return openJournal();
}

} // namespace corvane
