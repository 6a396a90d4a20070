/*
 * Checks whether a different corvane version is published and, if so, asks the user through a
 * desktop alert whether to open the panel. updateProgram reads the automatic-update setting,
 * fetches and parses the JSON manifest through the injected transport, and compares its version
 * with that of the installed bundle. answered then handles the reply. waiting_ links the two by
 * marking a question that was shown but not yet answered. All outside effects go through seams_.
 */
#include "DailyUpdateCheck.h"

#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/updater/InstalledBundle.h"
#include "service/RtmService.h"

#include "json/QVJSON.h"
#include <cstdio>

namespace corvane {

namespace {

void logLine(const std::string& text) {
    Log::line("update check: " + text);
}

} // namespace

// Without a console seam, output goes to standard output and is flushed at once.
DailyUpdateCheck::DailyUpdateCheck(Seams seams) : seams_(std::move(seams)) {
    if (!seams_.console)
        seams_.console = [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        };
}

// A non-empty override wins; a null or empty one leaves the built-in address.
std::string DailyUpdateCheck::manifestUrl(std::string builtIn, const char* override) {
    if (override != nullptr && override[0] != '\0')
        return override;
    return builtIn;
}

// The icon path is empty without a prefix; otherwise it lies under share/corvane in that
// installation.
AlertTexts DailyUpdateCheck::alertTexts(const std::string& prefix) {
    return {"An update is available for corvane",
            "Would you like to update corvane now? If you choose yes, the corvane preference pane "
            "will be launched in order to update.",
            "Update Now", "Not Now", prefix.empty() ? "" : prefix + "/share/corvane/corvane.png"};
}

bool DailyUpdateCheck::automaticUpdatesOn() const {
    std::shared_ptr<const Value> root = seams_.database.read();
    // Only the exact string "YES" turns the check on; a missing or different value leaves it off.
    const Value* setting = root->get("update_automatically");
    return setting != nullptr && setting->stringOr("") == "YES";
}

void DailyUpdateCheck::updateProgram() {
    if (!automaticUpdatesOn())
        return;
    const std::string& url = seams_.manifestUrl;
    // refusal gives a reason for an address it will not accept, or "" when the address may be
    // used.
    if (const std::string refusal = ServiceEndpoints::refusal(url); !refusal.empty()) {
        logLine("the manifest address " + url + " is refused (" + refusal + "); no check");
        return;
    }
    const TransferResult reply = seams_.transport.get(url);
    // Only a failed transfer writes to the console; HTTP errors and bad manifests are only logged.
    if (!reply.ok) {
        seams_.console("connectivity error");
        logLine("could not fetch " + url + ": " + reply.failure);
        return;
    }
    if (reply.httpStatus < 200 || reply.httpStatus >= 300) {
        logLine(url + " answered HTTP " + std::to_string(reply.httpStatus) + "; no check");
        return;
    }
    // The reply must parse to a value with a string "version"; anything else ends the check.
    QVJSON json;
    const std::optional<Value> manifest = json.objectWithString(reply.body);
    const Value* version = manifest ? manifest->get("version") : nullptr;
    if (version == nullptr || version->string() == nullptr) {
        logLine(url + " is not a manifest with a \"version\" string; no check");
        return;
    }
    // The installed version is read from the installation that winningPrefix picks from the system
    // and user prefixes.
    const std::optional<std::string> prefix = InstallLocations::winningPrefix(seams_.prefixes);
    if (!prefix) {
        logLine("corvane is installed neither in " + seams_.prefixes.system + " nor in " +
                seams_.prefixes.user + "; no version to compare");
        return;
    }
    const InstalledBundle::Read installed = InstalledBundle::read(*prefix);
    if (!installed.status.ok()) {
        logLine(installed.status.message);
        return;
    }
    // Any difference counts: a release may also be withdrawn for an older one.
    if (*version->string() == installed.bundle.version)
        return;
    logLine("version " + *version->string() + " is published; " + installed.bundle.version +
            " is installed in " + *prefix);
    // A question unanswered since yesterday may have vanished with the
    // desktop's notification service: asked again, it replaces the old one.
    if (waiting_)
        logLine("the last update notification was not answered; asking again");
    // Set before show, so an answer delivered during show still clears it.
    waiting_ = true;
    seams_.alert.show(alertTexts(*prefix), [this](AlertAnswer answer) { answered(answer); });
}

void DailyUpdateCheck::answered(AlertAnswer answer) {
    waiting_ = false;
    // Only AlertAnswer::First goes on to open the panel; any other answer only clears waiting_.
    if (answer != AlertAnswer::First)
        return;
    // Hours may have passed: the installation to open is the one that wins now.
    const std::optional<std::string> prefix = InstallLocations::winningPrefix(seams_.prefixes);
    if (!prefix) {
        logLine("corvane is no longer installed; the panel cannot be opened");
        return;
    }
    const std::string panel = *prefix + "/bin/corvane";
    if (!seams_.openApplication(panel, {panelArgument}))
        logLine("could not open the panel " + panel);
    // The CheckForUpdates notification is posted whether or not the panel opened.
    seams_.notifications.post(notification::CheckForUpdates);
}

} // namespace corvane
