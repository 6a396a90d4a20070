#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <functional>
#include <memory>

namespace corvane {

// Turns SIGTERM and SIGINT into a callback on the event loop, and SIGHUP
// ("restart yourself") into another when one is given. The handler only sets
// a flag and writes the signal's number to a pipe, which is all a signal
// handler may safely do.
class QtTerminationWatcher : public QObject {
    Q_OBJECT
  public:
    explicit QtTerminationWatcher(std::function<void()> onTerminate,
                                  std::function<void()> onRestart = nullptr);
    ~QtTerminationWatcher() override;

    // True from the moment a signal arrived (a restart request too: the
    // process ends either way); long work polls it between steps, and a
    // transfer in progress ends (Termination).
    static bool requested();

  private slots:
    void readSignal();

  private:
    std::function<void()> onTerminate_;
    std::function<void()> onRestart_;
    bool answered_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace corvane
