#pragma once

#include "platform/InstallLocations.h"
#include "platform/NotificationCenter.h"
#include "platform/UserAlert.h"
#include "service/HttpTransport.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ProgramDatabase;

// The agent's daily question whether a newer corvane is published: when the
// user turned automatic updates on, it reads the manifest (version.json),
// compares its "version" with the installed "CFBundleVersion", and when they
// differ asks the user. The answer comes later: the agent's loop, and the
// syncs on it, go on meanwhile. On "Update Now" it opens the panel with
// --check-for-updates (a panel that was not running checks once started)
// and posts "CheckForUpdates" (one that was running checks now).
class DailyUpdateCheck {
  public:
    static constexpr const char* panelArgument = "--check-for-updates";

    struct Seams {
        ProgramDatabase& database;
        HttpTransport& transport;
        std::string manifestUrl;
        InstallPrefixes prefixes;
        UserAlert& alert;
        NotificationCenter& notifications;
        std::function<bool(const std::string& path, const std::vector<std::string>& arguments)>
            openApplication;
        // Where "connectivity error" goes; standard output unless a test says.
        std::function<void(std::string_view)> console;
    };

    explicit DailyUpdateCheck(Seams seams);

    // The daily timer's work.
    void updateProgram();
    bool waitingForAnswer() const { return waiting_; }

    // The manifest's address: builtIn, or CORVANE_UPDATE_URL when set.
    static std::string manifestUrl(std::string builtIn, const char* override);
    static AlertTexts alertTexts(const std::string& prefix);

  private:
    bool automaticUpdatesOn() const;
    void answered(AlertAnswer answer);

    Seams seams_;
    bool waiting_ = false;
};

} // namespace corvane
