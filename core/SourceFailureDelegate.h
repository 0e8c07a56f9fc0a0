#pragma once

#include <QString>

namespace Qel {

// What a host implements beside its ContactResultDelegate to hear why an instance
// failed a request it made: the handler hands each failure to the delegate the request
// was made with, when that object implements this too, so a failure reaches the host
// that asked and no other. A host that does not implement it hears failures through
// Services::failed, if it set that.
class SourceFailureDelegate
{
public:
    virtual ~SourceFailureDelegate() = default;

    // Once per instance and request that failed, with one readable reason (no secret,
    // no request body), on the thread of the operation (the handler's queue, mostly),
    // before the instance's delivery.
    virtual void HandleSourceFailure(const QString &identifier, const QString &integrationUUID, const QString &reason) = 0;
};

} // namespace Qel
