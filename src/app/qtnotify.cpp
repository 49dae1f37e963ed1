#include "app/qtnotify.h"

#include <QMetaObject>
#include <QThread>

void Cqtnotify::post(std::function<void()> fn) {
    QObject* t = target.data();
    if (!t) return;
    QMetaObject::invokeMethod(t, std::move(fn), Qt::QueuedConnection);
}

void Cqtnotify::send(std::function<void()> fn) {
    QObject* t = target.data();
    if (!t) return;
    if (QThread::currentThread() == t->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(t, std::move(fn), Qt::BlockingQueuedConnection);
}
