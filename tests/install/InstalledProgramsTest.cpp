// The programs as installed by `cmake --install` into temporary prefixes that
// stand for the system-wide one (CORVANE_SYSTEM_PREFIX) and the user's
// (~/.local of a temporary HOME).

#include "platform/InstallLocations.h"
#include "platform/PropertyList.h"
#include "tests/support/ChildProcess.h"
#include "tests/sync/SyncHarness.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateSessionBus;
using testing::TemporaryFolder;
namespace fs = std::filesystem;

// Runs cmake --install of the build folder into prefix with stderr merged, so a failure shows all
// output; the output is read until readLine gives none, then the install must end normally with
// code 0.
void installInto(const std::string& prefix) {
    ChildProcess install(
        {CORVANE_CMAKE_COMMAND, "--install", CORVANE_BUILD_DIR, "--prefix", prefix}, {},
        ChildProcess::Stderr::Merge);
    while (install.readLine(60s)) {
    }
    const auto status = install.wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << install.output();
}

// The processes whose executable is exactly this file.
std::vector<pid_t> processesRunning(const std::string& program) {
    // /proc/PID/exe links to the resolved absolute path, so the wanted path is made canonical
    // first for the comparison to match.
    const fs::path wanted = fs::weakly_canonical(program);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the numeric entries of /proc are processes; others, such as self, are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        // The error_code form does not throw when a process has ended meanwhile or its link cannot
        // be read; such entries are just skipped.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe == wanted)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Polls every 10 ms until at least one matching process exists or the timeout passes; with several
// matches the first one listed is returned.
std::optional<pid_t> waitUntilRunning(const std::string& program, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = processesRunning(program);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// When the process started, in clock ticks since boot (/proc/PID/stat).
long long startTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name in field 2 may itself hold spaces or parentheses, so reading starts two
    // characters after the last ), at field 3. The loop reads fields 3 to 22, leaving field 22,
    // the start time, in field.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return std::stoll(field);
}

// Agents the restarter opened are not children of the test: as the
// process's subreaper it inherits them when their parent ends, and this
// stops and reaps them at the end of each test.
class AgentsLeftRunning {
  public:
    explicit AgentsLeftRunning(std::vector<std::string> programs)
        : programs_(std::move(programs)) {}
    // Stops every process still running any of the given programs when the object goes out of
    // scope.
    ~AgentsLeftRunning() {
        for (const std::string& program : programs_)
            for (pid_t pid : processesRunning(program))
                stop(pid);
    }
    // Asks with SIGTERM, then polls up to 500 times at 20 ms, 10 seconds in all. waitpid succeeds
    // only for a child, which orphaned agents become through the subreaper setting. A process
    // still there after that is killed and reaped.
    static void stop(pid_t pid) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(20ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

  private:
    std::vector<std::string> programs_;
};

class InstalledProgramsTest : public ::testing::Test {
  protected:
    // Set once for the whole suite, before any test starts a program.
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    // Each test starts with both prefixes fully installed; a test that needs an installation
    // missing removes its Info.plist afterwards.
    void SetUp() override {
        installInto(system_);
        installInto(user_);
    }

    // Gives each program the private session bus, a HOME and XDG folders inside the temporary
    // root, the system prefix override and CORVANE_LOG_STDERR.
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"HOME", home_},
                {"XDG_DATA_HOME", home_ + "/data"},
                {"XDG_CONFIG_HOME", home_ + "/config"},
                {"CORVANE_SYSTEM_PREFIX", system_},
                {"CORVANE_LOG_STDERR", "1"},
                // Nothing answers here: the agents never reach a service.
                {"CORVANE_RTM_REST_URL", "http://127.0.0.1:9/services/rest/"},
                {"CORVANE_RTM_AUTH_URL", "http://127.0.0.1:9/services/auth/"}};
    }

    // Declaration order matters. The paths below are built from root_ during construction, and
    // leftRunning_, declared last, is destroyed first, so agents are stopped while the bus and
    // folders still exist.
    TemporaryFolder root_;
    std::string system_ = root_.path() + "/system";
    std::string home_ = root_.path() + "/home";
    std::string user_ = home_ + "/.local";
    PrivateSessionBus bus_;
    AgentsLeftRunning leftRunning_{
        {InstallLocations::agentPath(system_), InstallLocations::agentPath(user_)}};
};

TEST_F(InstalledProgramsTest, LaysOutTheProgramsAndTheirFilesAndNothingElse) {
    // The exact set of files the install must produce, relative to the system prefix; any extra or
    // missing file fails the comparison.
    std::set<std::string> expected = {
        "libexec/corvane/corvaneHelper",      "libexec/corvane/CorvaneRestarter",
        "share/corvane/Info.plist",           "share/corvane/corvane.png",
        "share/applications/corvane.desktop", "share/icons/hicolor/scalable/apps/corvane.svg",
        "share/doc/corvane/copyright",        "share/doc/corvane/changelog.gz",
    };
    // The PNG icon comes in eight square sizes, from 16x16 to 256x256.
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
        expected.insert(std::string("share/icons/hicolor/") + size + "x" + size +
                        "/apps/corvane.png");
    // The settings panel, once it is built.
    if (fs::exists(testing::binDir() + "/corvane")) {
        expected.insert("bin/corvane");
        expected.insert("share/man/man1/corvane.1.gz");
    }
    std::set<std::string> installed;
    // Only files are compared, so empty folders left by the install do not matter.
    for (const auto& entry : fs::recursive_directory_iterator(system_))
        if (!entry.is_directory())
            installed.insert(fs::relative(entry.path(), system_).string());
    EXPECT_EQ(installed, expected);

    std::ifstream in(InstallLocations::infoPlistPath(system_));
    std::stringstream text;
    text << in.rdbuf();
    const auto info = PropertyList::parse(text.str());
    ASSERT_TRUE(info.ok()) << info.error;
    // Info.plist must parse and carry a CFBundleVersion equal to the build's version string.
    const Value* version = info.value.get("CFBundleVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->stringOr(""), CORVANE_VERSION_STRING);

    ChildProcess validate(
        {"/usr/bin/desktop-file-validate", system_ + "/share/applications/corvane.desktop"}, {},
        ChildProcess::Stderr::Merge);
    while (validate.readLine(10s)) {
    }
    // wait gives a raw status; comparing it with 0 means the validator exited normally with code
    // 0.
    EXPECT_EQ(validate.wait(10s), 0) << validate.output();
}

TEST_F(InstalledProgramsTest, EveryInstalledProgramAnswersVersionAndHelp) {
    std::vector<std::string> programs = {InstallLocations::agentPath(system_),
                                         InstallLocations::restarterPath(system_)};
    if (fs::exists(system_ + "/bin/corvane"))
        programs.push_back(system_ + "/bin/corvane");
    for (const std::string& program : programs) {
        const std::string name = fs::path(program).filename();
        ChildProcess version({program, "--version"}, environment());
        // The first line must be exactly the file name, a space and the version, for example
        // corvaneHelper 1.2.3 for version 1.2.3.
        EXPECT_EQ(version.readLine(10s).value_or(""), name + " " CORVANE_VERSION_STRING);
        EXPECT_EQ(version.wait(10s), 0) << name;
        ChildProcess help({program, "--help"}, environment());
        EXPECT_TRUE(help.waitForLine("Usage: " + name, 10s)) << help.output();
        EXPECT_EQ(help.wait(10s), 0) << name;
    }
}

// What runRestarter saw: the restarter's status (-1 if it did not end in time), the agent's pid if
// one appeared, and how many clock ticks after the restarter the agent started.
struct Restart {
    int status = -1;
    std::optional<pid_t> agent;
    long long ticksAfterRestarterStarted = 0;
};

// Runs the restarter of a prefix and waits for the agent it opens.
Restart runRestarter(const std::string& restarter, const std::string& expectedAgent,
                     const std::map<std::string, std::string>& environment) {
    Restart result;
    ChildProcess process({restarter}, environment, ChildProcess::Stderr::Merge);
    // Read right after the start, while the restarter still runs.
    const long long started = startTicks(process.pid());
    result.agent = waitUntilRunning(expectedAgent, 15s);
    if (result.agent)
        result.ticksAfterRestarterStarted = startTicks(*result.agent) - started;
    result.status = process.wait(10s).value_or(-1);
    return result;
}

TEST_F(InstalledProgramsTest, RestarterOpensTheSystemWideAgentWhenBothExistAfterTwoSeconds) {
    const Restart restart = runRestarter(InstallLocations::restarterPath(user_),
                                         InstallLocations::agentPath(system_), environment());
    ASSERT_TRUE(restart.agent) << "no agent of the system prefix runs";
    // sysconf(_SC_CLK_TCK) ticks make one second; at 100 ticks per second the agent must start at
    // least 200 and fewer than 1000 ticks after the restarter.
    EXPECT_GE(restart.ticksAfterRestarterStarted, 2 * sysconf(_SC_CLK_TCK));
    EXPECT_LT(restart.ticksAfterRestarterStarted, 10 * sysconf(_SC_CLK_TCK));
    EXPECT_EQ(restart.status, 0);
    // The user's own agent must not have been started as well.
    EXPECT_TRUE(processesRunning(InstallLocations::agentPath(user_)).empty());
}

TEST_F(InstalledProgramsTest, RestarterOpensTheUsersAgentWhenOnlyThatExists) {
    // What `apt-get remove` leaves of a system-wide installation that a
    // program still ran from: nothing, or at most stray programs.
    fs::remove(InstallLocations::infoPlistPath(system_));
    const Restart restart = runRestarter(InstallLocations::restarterPath(user_),
                                         InstallLocations::agentPath(user_), environment());
    ASSERT_TRUE(restart.agent) << "no agent of the user prefix runs";
    EXPECT_GE(restart.ticksAfterRestarterStarted, 2 * sysconf(_SC_CLK_TCK));
    EXPECT_EQ(restart.status, 0);
    EXPECT_TRUE(processesRunning(InstallLocations::agentPath(system_)).empty());
}

TEST_F(InstalledProgramsTest, RestarterWithoutAnInstallationLogsOneLineAndFails) {
    fs::remove(InstallLocations::infoPlistPath(system_));
    fs::remove(InstallLocations::infoPlistPath(user_));
    ChildProcess restarter({InstallLocations::restarterPath(user_)}, environment(),
                           ChildProcess::Stderr::Merge);
    while (restarter.readLine(10s)) {
    }
    const auto status = restarter.wait(10s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << restarter.output();
    EXPECT_NE(WEXITSTATUS(*status), 0);
    // The whole output must be exactly this one line, naming both Info.plist paths that were
    // looked for.
    EXPECT_EQ(restarter.output(), "CorvaneRestarter: no corvane installation to restart the agent "
                                  "from: neither " +
                                      InstallLocations::infoPlistPath(system_) + " nor " +
                                      InstallLocations::infoPlistPath(user_) + " exists\n");
    // No agent of either prefix may have been started.
    EXPECT_TRUE(processesRunning(InstallLocations::agentPath(system_)).empty());
    EXPECT_TRUE(processesRunning(InstallLocations::agentPath(user_)).empty());
}

TEST(InstalledAgent, SighupEndsItAndTheWinningInstallationsAgentRunsAndAnswersSyncNow) {
    // This plain TEST has no suite setup, so it makes the test process a subreaper itself.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    TemporaryFolder system;
    testing::SyncHarness::Options options;
    // Fixture given to the harness: a token and an empty list with id 100, which must appear in
    // the database after the sync.
    options.fixture = R"({"tokens": [{"token": "test-token", "perms": "delete"}],
                          "lists": [{"id": "100", "name": "Inbox", "taskseries": []}]})";
    options.environment["CORVANE_SYSTEM_PREFIX"] = system.path();
    testing::SyncHarness harness(options);
    const std::string user = harness.home() + "/.local";
    // Installing comes after the harness exists, since the user prefix lies in the harness's home
    // folder.
    installInto(system.path());
    installInto(user);
    const std::string systemAgent = InstallLocations::agentPath(system.path());
    const std::string userAgent = InstallLocations::agentPath(user);
    AgentsLeftRunning leftRunning({systemAgent, userAgent});

    // Started from the user's installation, as the user's login item would;
    // the system-wide one, installed since, wins at the restart.
    ASSERT_TRUE(harness.startAgent(userAgent)) << harness.agentLog();
    ChildProcess& first = harness.agentProcess();
    // SIGHUP must make the agent exit with status 0 within 15 seconds; the restarter then opens
    // the winning agent, as the lines below check.
    kill(first.pid(), SIGHUP);
    const auto status = first.wait(15s);
    ASSERT_TRUE(status.has_value()) << "the agent did not end on SIGHUP";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

    // The restarter and the agent it opens write to the first agent's output.
    ASSERT_TRUE(first.waitForLine("CorvaneRestarter: opening the agent at " + systemAgent, 15s))
        << first.output();
    ASSERT_TRUE(first.waitForLine("corvaneHelper " CORVANE_VERSION_STRING " started", 30s))
        << first.output();
    const auto running = processesRunning(systemAgent);
    // Exactly one system-wide agent must run, and none from the user prefix.
    ASSERT_EQ(running.size(), 1u) << first.output();
    EXPECT_TRUE(processesRunning(userAgent).empty());

    // The restarted agent must answer the harness's sync, after which the database holds list 100
    // under lists.
    ASSERT_TRUE(harness.sync()) << first.output();
    const Value root = harness.databaseRoot();
    EXPECT_NE(root.at({"lists", "100"}), nullptr) << first.output();
    // Stopped here directly; leftRunning would otherwise stop it when the test ends.
    AgentsLeftRunning::stop(running.front());
}

} // namespace
} // namespace corvane
