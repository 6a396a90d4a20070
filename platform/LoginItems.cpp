/*
 * Reads, adds and removes XDG autostart entries in one folder. items() lists each regular .desktop
 * file there and runs its text through resolve(), which yields the absolute program of the entry's
 * Exec= line or nothing. contains, add and remove all work from that list, so an entry that
 * resolves to nothing is never matched or deleted. add writes a new file through AtomicFile, never
 * over an existing one.
 */
#include "LoginItems.h"

#include "AtomicFile.h"
#include "Directory.h"
#include "Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Strips spaces, tabs and carriage returns, the last for files with CRLF line ends.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The first word of an Exec= value, with the desktop entry format's quoting:
// "…" with backslash escapes, or up to the first blank.
std::string firstWord(const std::string& exec) {
    // Inside quotes a backslash makes the next character literal, so Exec="/opt/my app/run" --x
    // gives /opt/my app/run. An unclosed quote gives empty, so the entry resolves to nothing.
    std::string word;
    std::size_t at = 0;
    if (!exec.empty() && exec[0] == '"') {
        for (at = 1; at < exec.size() && exec[at] != '"'; ++at) {
            if (exec[at] == '\\' && at + 1 < exec.size())
                ++at;
            word += exec[at];
        }
        return at < exec.size() ? word : std::string();
    }
    return exec.substr(0, exec.find_first_of(" \t"));
}

// Escapes the four characters the desktop entry format reserves inside quotes, so firstWord reads
// the same path back.
std::string quoted(const std::string& program) {
    std::string out = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

LoginItems::LoginItems(std::string folder) : folder_(std::move(folder)) {}

// A relative or unset XDG_CONFIG_HOME falls back to HOME.
std::string LoginItems::defaultFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/autostart";
}

// Only keys of the [Desktop Entry] group count. A later Exec= replaces an earlier one, but
// Hidden=true or X-GNOME-Autostart-enabled=false anywhere in the group makes the entry resolve to
// nothing at once.
std::string LoginItems::resolve(const std::string& desktopEntry) {
    std::istringstream lines(desktopEntry);
    std::string line;
    bool inEntry = false;
    std::string program;
    while (std::getline(lines, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        if (text[0] == '[') {
            // Each group header resets inEntry, so keys of any later group are skipped.
            inEntry = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inEntry || equals == std::string::npos)
            continue;
        const std::string key = trim(std::string_view(text).substr(0, equals));
        const std::string value = trim(std::string_view(text).substr(equals + 1));
        if (key == "Exec")
            program = firstWord(value);
        else if ((key == "Hidden" && value == "true") ||
                 (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return {};
    }
    // A relative program such as "myapp" resolves to nothing.
    return !program.empty() && program[0] == '/' ? program : std::string();
}

std::vector<LoginItems::Item> LoginItems::items() const {
    std::vector<Item> found;
    // A missing or unreadable folder gives an empty list.
    const Directory dir = openDirectory(folder_);
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!name.ends_with(".desktop"))
            continue;
        const std::string path = folder_ + "/" + name;
        struct stat info {};
        // Never open a FIFO or a device someone left here.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 65536)
            continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string program = resolve(text.str());
        if (!program.empty())
            found.push_back({path, std::move(program)});
    }
    // readdir order is unspecified; sorting by path makes the list, and the order in which
    // remove() deletes, repeatable.
    std::sort(found.begin(), found.end(),
              [](const Item& a, const Item& b) { return a.file < b.file; });
    return found;
}

bool LoginItems::contains(const std::string& program) const {
    const auto all = items();
    return std::any_of(all.begin(), all.end(),
                       [&](const Item& item) { return item.program == program; });
}

// A hidden entry for the same program resolves to nothing, so it does not stop a new one from
// being added.
LoginItems::Added LoginItems::add(const std::string& program, const std::string& name) {
    if (contains(program))
        return Added::AlreadyThere;
    std::error_code error;
    // A failure here is left to the write below, which reports it.
    std::filesystem::create_directories(folder_, error);
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=corvane\n"
                             "Comment=Keeps Remember The Milk and your calendars in step\n"
                             "Exec=" +
                             quoted(program) +
                             "\n"
                             "NoDisplay=true\n"
                             "X-GNOME-Autostart-enabled=true\n";
    // Tries name.desktop, then name-2.desktop up to name-99.desktop; a taken name moves on to the
    // next number, and any other failure stops the loop.
    for (int n = 1; n < 100; ++n) {
        std::string file = name;
        if (n > 1) {
            file += '-';
            file += std::to_string(n);
        }
        file += ".desktop";
        // Never over another item that happens to have the name.
        const AtomicFile::Result written =
            AtomicFile::write(folder_, file, text, Durability::Fsync, Replace::Never);
        if (written.inPlace)
            return Added::Added;
        if (!written.nameTaken) {
            Log::line("cannot add the login item: " +
                      (written.error ? written.error->message() : folder_ + "/" + file));
            return Added::Failed;
        }
    }
    Log::line("cannot add the login item: no free file name in " + folder_);
    return Added::Failed;
}

int LoginItems::remove(const std::string& program) {
    int removed = 0;
    // A failed unlink is logged and the remaining items are still tried; the count is of files
    // actually deleted.
    for (const Item& item : items()) {
        if (item.program != program)
            continue;
        if (::unlink(item.file.c_str()) == 0)
            ++removed;
        else
            Log::line("cannot remove the login item " + item.file + ": " + std::strerror(errno));
    }
    return removed;
}

} // namespace corvane
