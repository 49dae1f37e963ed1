// Notifications to a Qt object's thread: queued invocation, dropped by Qt once the object is gone.
#pragma once
#include <QObject>
#include <QPointer>

#include "platform/notify.h"

class Cqtnotify : public plat::Cnotify {
public:
    explicit Cqtnotify(QObject* target) : target(target) {}
    void post(std::function<void()> fn) override;
    void send(std::function<void()> fn) override;

private:
    QPointer<QObject> target;
};
