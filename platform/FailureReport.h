#pragma once

#include <QString>

#include <functional>

class QUrl;

namespace Qel {

// Why one operation of one instance failed, gathered where the failure happens (the
// HTTP client, the SOAP layer, a type's own checks) and handed to the host once, at the
// end of the operation, to the scope's own receiver or else through
// Services::reportFailure. A type that legitimately finds nothing notes nothing. No
// secret and no request body ever goes into a reason.
class FailureReport
{
public:
    // While a scope lives, what its thread notes belongs to `instance` (its GUID) and
    // `request` (the host's request identifier). Scopes nest; the innermost one takes
    // the notes. At its end, the first reason noted is reported, once.
    // Hears the reason of a scope: the instance, the request and the reason.
    using Receiver = std::function<void(const QString &instance, const QString &request, const QString &reason)>;

    class Scope
    {
    public:
        // Without a receiver the reason goes to Services::reportFailure.
        Scope(QString instance, QString request, Receiver receiver = {});
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        QString m_instance;
        QString m_request;
        QString m_reason;
        Receiver m_receiver;
        Scope *m_outer;
        friend class FailureReport;
    };

    // Notes why the current operation failed; outside a scope, nothing happens. The
    // first reason of a scope is kept: it is nearest to the cause.
    static void Note(const QString &reason);
    // The reason noted so far in the current scope (null when none).
    static QString Noted();
    // An address as a reason or a log line names it: scheme, host, port and path, never
    // a user, a password, a query or a fragment (where tokens and passwords travel);
    // one that does not parse, or has no host, only as such.
    static QString Address(const QUrl &url);
};

} // namespace Qel
