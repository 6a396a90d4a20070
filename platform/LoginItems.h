#pragma once

#include <string>
#include <vector>

namespace corvane {

// The session's login items as XDG autostart entries: one .desktop file per
// item in $XDG_CONFIG_HOME/autostart. An item resolves to the program of its
// Exec= line; an entry that is hidden (Hidden=true, or switched off in the
// desktop's settings) or whose program is not an absolute path resolves to
// nothing and is left alone.
class LoginItems {
  public:
    explicit LoginItems(std::string folder);
    // $XDG_CONFIG_HOME/autostart, XDG_CONFIG_HOME defaulting to ~/.config.
    static std::string defaultFolder();

    struct Item {
        std::string file;    // path of the .desktop file
        std::string program; // what its Exec= line starts
    };
    std::vector<Item> items() const;
    bool contains(const std::string& program) const;

    enum class Added { Added, AlreadyThere, Failed };
    // Writes <name>.desktop (or <name>-2.desktop, … when that file is taken
    // by another item) starting program; adds nothing when an item already
    // starts it.
    Added add(const std::string& program, const std::string& name);
    // Deletes every item that starts program; returns how many.
    int remove(const std::string& program);

    // The program an entry's text starts, "" when it starts none.
    static std::string resolve(const std::string& desktopEntry);

  private:
    std::string folder_;
};

} // namespace corvane
