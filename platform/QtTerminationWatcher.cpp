/*
 * Turns signals into event-loop calls through a pipe: the handler writes the signal's number, and
 * a notifier on the read end runs readSignal, which picks one callback.
 */
#include "QtTerminationWatcher.h"

#include "Log.h"
#include "Termination.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

// File-scope so the plain C handler can reach it.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    // Set first, so the flag holds even if the pipe write fails.
    Termination::request();
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

} // namespace

QtTerminationWatcher::QtTerminationWatcher(std::function<void()> onTerminate,
                                           std::function<void()> onRestart)
    : onTerminate_(std::move(onTerminate)), onRestart_(std::move(onRestart)) {
    // Non-blocking so the handler never stalls on a full pipe and the drain loop stops once empty;
    // on failure the signals keep their default action.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::line("cannot create the signal pipe; SIGTERM will end the agent abruptly");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QtTerminationWatcher::readSignal);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (onRestart_)
        sigaction(SIGHUP, &action, nullptr);
}

QtTerminationWatcher::~QtTerminationWatcher() {
    // Handlers go back to default before the pipe closes, so no late signal writes to a closed
    // descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (onRestart_)
        signal(SIGHUP, SIG_DFL);
    notifier_.reset();
    for (int& fd : signalPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool QtTerminationWatcher::requested() {
    return Termination::requested();
}

void QtTerminationWatcher::readSignal() {
    char buffer[16];
    bool restart = false;
    bool terminate = false;
    ssize_t n;
    // Drains every byte, so signals gathered since the last call get one answer: SIGHUP then
    // SIGTERM sets both flags.
    while ((n = read(signalPipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            (buffer[i] == SIGHUP ? restart : terminate) = true;
    }
    // The process is on its way out after the first answer: a second
    // restart request would start a second agent.
    if (answered_ || (!restart && !terminate))
        return;
    answered_ = true;
    // A request to stop outweighs one to restart that came with it.
    if (restart && !terminate && onRestart_)
        onRestart_();
    else
        onTerminate_();
}

} // namespace corvane
