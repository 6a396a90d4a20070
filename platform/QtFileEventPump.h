#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Drives an event source that has no loop of its own (the calendar store's
// inotify descriptor) from the Qt event loop: reads events when the
// descriptor is readable and runs the collection once the source says its
// quiet period is over.
class QtFileEventPump : public QObject {
    Q_OBJECT
  public:
    struct Source {
        int fd = -1;
        std::function<void()> readEvents;
        std::function<std::optional<std::chrono::steady_clock::time_point>()> dueAt;
        std::function<void()> collect;
    };

    explicit QtFileEventPump(Source source);

  private slots:
    void onReadable();
    void onDue();

  private:
    void rearm();

    Source source_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer due_;
};

} // namespace corvane
