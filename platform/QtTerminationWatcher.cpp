#include "QtTerminationWatcher.h"

#include "Log.h"
#include "Termination.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    Termination::request();
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

} // namespace

QtTerminationWatcher::QtTerminationWatcher(std::function<void()> onTerminate)
    : onTerminate_(std::move(onTerminate)) {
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
}

QtTerminationWatcher::~QtTerminationWatcher() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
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
    while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    onTerminate_();
}

} // namespace corvane
