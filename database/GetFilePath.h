#pragma once

#include <string>

namespace corvane {

// Where the program database lives.
class GetFilePath {
  public:
    // $XDG_DATA_HOME/corvane/Corvane.plist, XDG_DATA_HOME defaulting to
    // ~/.local/share. Makes sure the folder exists (created 0700, with any
    // missing parents, as the XDG rules ask; a failure is logged and the path
    // still returned). Never creates the file.
    static std::string pathForFile();
    // $XDG_STATE_HOME/corvane/last-sync.plist, XDG_STATE_HOME defaulting to
    // ~/.local/state: how the agent's last sync went. The folder is made
    // sure of the same way.
    static std::string pathForSyncState();
};

} // namespace corvane
