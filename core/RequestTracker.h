#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace Qel {

// Counts the outstanding work of each look-up or search request, by the host's request
// identifier, so a host can tell when a request has finished: every task the handler
// queued for it has run and no integration still owes an asynchronous completion.
// Process-wide and safe from any thread.
class RequestTracker
{
public:
    // One more piece of work for `request` (a queued task, or a completion that will
    // arrive later on another thread). Every Begin is matched by one End.
    static void Begin(const QString &request);
    static void End(const QString &request);

    // True when nothing is outstanding for `request` (also for an unknown one).
    static bool IsFinished(const QString &request);

    // Calls `callback` on `context`'s thread once nothing is outstanding for `request`;
    // at once (queued) when nothing is. Dropped when `context` is destroyed first.
    static void WhenFinished(const QString &request, QObject *context, std::function<void()> callback);
};

} // namespace Qel
