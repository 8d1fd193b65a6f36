/*
 * Connects MainLoop to Qt. QtDriver turns post() into a queued invocation on the application
 * object and postAfter() into a single-shot timer parented to that object. install() makes this
 * driver the shared loop's driver and makes Avahi use the Qt poll adapter.
 */
#include "platform/qtloop/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "platform/dnssd/AvahiLoopPoll.h"
#include "platform/loop/MainLoop.h"
#include "platform/qtloop/AvahiQtPoll.h"

namespace tavrin::platform {

namespace {

class QtDriver : public MainLoop::Driver {
public:
    explicit QtDriver(QCoreApplication* application) : application_(application) {}

    void post(std::function<void()> fn) override {
        // A queued call on the application object runs on its thread, in the order posted.
        if (QCoreApplication* application = application_.data()) {
            QMetaObject::invokeMethod(application, std::move(fn), Qt::QueuedConnection);
        }
    }

    void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        if (QCoreApplication* application = application_.data()) {
            // Parented to the application, so the timer fires on its thread and disappears with
            // it.
            QTimer::singleShot(delay, application, std::move(fn));
        }
    }

private:
    // QPointer turns null once the application object is destroyed, so later posts are dropped
    // instead of reaching a deleted object.
    QPointer<QCoreApplication> application_;
};

}  // namespace

void QtMainLoop::install() {
    MainLoop::shared().setDriver(std::make_unique<QtDriver>(QCoreApplication::instance()));
    AvahiLoopPoll::use(AvahiQtPoll::api());
}

}  // namespace tavrin::platform
