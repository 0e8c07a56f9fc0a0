/*
 * Keeps one process-wide table of counts per request, and the callbacks waiting on each, under a
 * single mutex. Begin raises a count; the End that brings it to zero removes the entry and posts
 * its waiters to their contexts' threads. A request is finished exactly when it has no entry, so a
 * zero count is never left behind.
 */
#include "core/RequestTracker.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace Qel {

namespace {

struct Waiter
{
    QPointer<QObject> context;
    std::function<void()> callback;
};

struct State
{
    QMutex mutex;
    QHash<QString, int> outstanding;
    QHash<QString, QList<Waiter>> waiters;
};

State &state()
{
    static State s;
    return s;
}

void notify(const QList<Waiter> &waiters)
{
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            QMetaObject::invokeMethod(waiter.context, waiter.callback, Qt::QueuedConnection);
    }
}

} // namespace

void RequestTracker::Begin(const QString &request)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    ++s.outstanding[request];
}

void RequestTracker::End(const QString &request)
{
    State &s = state();
    QList<Waiter> ready;
    {
        QMutexLocker lock(&s.mutex);
        const auto it = s.outstanding.find(request);
        if (it == s.outstanding.end())
            return;
        // After two Begins, the first End leaves 1 and returns; the second reaches 0 and goes on.
        if (--*it > 0)
            return;
        s.outstanding.erase(it);
        ready = s.waiters.take(request);
    }
    notify(ready);
}

bool RequestTracker::IsFinished(const QString &request)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return !s.outstanding.contains(request);
}

void RequestTracker::WhenFinished(const QString &request, QObject *context, std::function<void()> callback)
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // Check and append share one lock; otherwise the last End could fall between them and
        // strand this callback.
        if (s.outstanding.contains(request)) {
            s.waiters[request].append({context, std::move(callback)});
            return;
        }
    }
    notify({{context, std::move(callback)}});
}

} // namespace Qel
