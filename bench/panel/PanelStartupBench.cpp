// How long the settings panel takes from its start to the window on screen
// with 200 lists, and to the answer of the token check from rtm-sim on
// loopback. Everything the program does at start runs: the controller's
// start-up (database, install locations, login items, the agent's processes
// and bus name, the list table) and the window with its bindings.
//
//   QT_QPA_PLATFORM=offscreen build/bin/panel_bench
//   (or under Xvfb: xvfb-run -a build/bin/panel_bench)

#include "corvaneFrontEnd/PanelServices.h"
#include "corvaneFrontEnd/PreferencesWindow.h"
#include "corvaneFrontEnd/corvaneFrontEndPref.h"
#include "database/ProgramDatabase.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/PropertyList.h"
#include "tests/support/ChildProcess.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace corvane;

// The list count the database is seeded with; the run is rejected unless the panel shows exactly
// this many.
constexpr int listCount = 200;

testing::RtmSimOptions simOptions() {
    testing::RtmSimOptions options;
    // A fixture that knows one token, the same auth_token the database holds.
    options.fixture = R"({"tokens": [{"token": "bench"}]})";
    return options;
}

// Members are built in declaration order: folder, private bus, simulator, then the connection
// (which needs bus's address) and the database path (which needs home).
struct Setup {
    testing::TemporaryFolder home;
    testing::PrivateSessionBus bus;
    testing::RtmSimProcess sim{simOptions()};
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "panel-bench");
    std::string database = home.path() + "/data/corvane/Corvane.plist";

    Setup() {
        // Puts the simulator's variables into this process's environment, replacing existing ones.
        for (const auto& [name, value] : sim.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        Dict lists;
        // 200 lists, every third (i % 3 == 0, 67 of them) not synced, each tied to its own
        // calendar uid.
        for (int i = 0; i < listCount; ++i)
            lists.set(std::to_string(1000 + i),
                      Dict{{"list_name", "List number " + std::to_string(i)},
                           {"sync_list", i % 3 == 0 ? "NO" : "YES"},
                           {"list_calendar_uid", "calendar-" + std::to_string(i)}});
        std::filesystem::create_directories(home.path() + "/data/corvane");
        std::ofstream(database) << PropertyList::serialize(Dict{{"auth_token", "bench"},
                                                                {"sync_interval", 30},
                                                                {"lists", std::move(lists)}})
                                       .text;
    }
};

// Pumps Qt events in slices of at most 5 ms until done holds; there is no timeout.
void processUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void PanelStartup(benchmark::State& state) {
    Setup setup;
    if (!setup.sim.running()) {
        state.SkipWithError("rtm-sim did not start");
        return;
    }
    double shownTotal = 0;
    double answeredTotal = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        // The clock starts before the database and controller are built, so both measurements
        // include the whole start-up.
        clock.start();
        ProgramDatabase database(setup.database);
        DBusNotificationCenter notifications(setup.connection);
        corvaneFrontEndPref controller(
            {.database = database,
             .notifications = notifications,
             .bus = setup.connection,
             .prefixes = {setup.home.path() + "/usr", setup.home.path() + "/.local"},
             .autostartFolder = setup.home.path() + "/config/autostart",
             .fallbackAgentPath = {},
             .openApplication = [](const std::string&) { return false; },
             .checkToken =
                 [](const std::string& token) { return PanelServices::checkToken(token); },
             .syncStateFile = setup.home.path() + "/state/last-sync.plist",
             .programVersion = "bench"});
        PreferencesWindow window(controller);
        controller.mainViewDidLoad();
        window.show();
        // The window counts as shown once its native window exists and is exposed.
        processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
        const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        processUntil([&] {
            return controller.authorization() != corvaneFrontEndPref::Authorization::Checking;
        });
        const double answered = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // Any wrong outcome ends the whole benchmark: an unconfirmed token or a list count other
        // than 200.
        if (controller.authorization() != corvaneFrontEndPref::Authorization::Valid ||
            controller.listArray().size() != listCount) {
            state.SkipWithError("the token was not confirmed, or the lists are not all shown");
            return;
        }
        // With UseManualTime the reported time is the time to show; the token answer goes only
        // into its counter.
        state.SetIterationTime(shown);
        shownTotal += shown;
        answeredTotal += answered;
    }
    const auto n = static_cast<double>(state.iterations());
    // Averages over iterations, in milliseconds.
    state.counters["shown_ms"] = shownTotal / n * 1000;
    state.counters["token_answered_ms"] = answeredTotal / n * 1000;
}
BENCHMARK(PanelStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // rtm-sim is found beside this program.
    ::setenv("CORVANE_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit().constData(),
             0);
    // QApplication is built first and may remove Qt's own options from argv before benchmark
    // parses the rest.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
