#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace corvane {

// One panel per user: the first one owns org.corvane.Panel on the session bus
// and is raised when another start asks it to.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.corvane.Panel")
  public:
    static constexpr const char* busName = "org.corvane.Panel";
    static constexpr const char* path = "/org/corvane/Panel";

    explicit SingleInstance(QDBusConnection bus);

    // True when this process is the panel; false when another one is (it has
    // then been asked to come to the front). Without a session bus every
    // start is a panel of its own.
    bool claim(std::function<void()> raise);
    // Gives the name up, so that the panel started in this one's place (after
    // an update) can take it.
    void release();

  public slots:
    Q_SCRIPTABLE void Raise();

  private:
    QDBusConnection bus_;
    std::function<void()> raise_;
};

} // namespace corvane
