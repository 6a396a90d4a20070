/*
 * Implements the scheduler with one QTimer per returned object; destroying that object destroys
 * the timer and stops it.
 */
#include "QtScheduler.h"

#include <QTimer>

namespace corvane {

namespace {

class QtRepeatingTimer : public RepeatingTimer {
  public:
    QtRepeatingTimer(std::chrono::milliseconds period, std::function<void()> fire) {
        // Coarse timing lets Qt shift each firing slightly; the first call comes one period after
        // scheduling.
        timer_.setTimerType(Qt::CoarseTimer);
        timer_.setInterval(period);
        QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
        timer_.start();
    }
    void invalidate() override { timer_.stop(); }

  private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<RepeatingTimer> QtScheduler::scheduleRepeating(std::chrono::milliseconds period,
                                                               std::function<void()> fire) {
    return std::make_unique<QtRepeatingTimer>(period, std::move(fire));
}

} // namespace corvane
