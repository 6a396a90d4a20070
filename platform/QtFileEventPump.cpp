/*
 * Bridges a descriptor-based event source onto the Qt loop: a notifier calls readEvents whenever
 * the descriptor is readable, and one single-shot timer is re-aimed after every step at the
 * source's deadline, where collect runs.
 */
#include "QtFileEventPump.h"

namespace corvane {

QtFileEventPump::QtFileEventPump(Source source) : source_(std::move(source)) {
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, &QtFileEventPump::onDue);
    if (source_.fd >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(source_.fd, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &QtFileEventPump::onReadable);
    }
    rearm();
}

void QtFileEventPump::onReadable() {
    source_.readEvents();
    rearm();
}

void QtFileEventPump::onDue() {
    const auto due = source_.dueAt();
    // The cast below truncates, so the timer may fire just before the deadline; then it only
    // re-arms.
    if (due && *due > std::chrono::steady_clock::now()) {
        rearm();
        return;
    }
    source_.collect();
    rearm();
}

void QtFileEventPump::rearm() {
    const auto due = source_.dueAt();
    if (!due) {
        due_.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        *due - std::chrono::steady_clock::now());
    due_.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

} // namespace corvane
