#pragma once

#include "integrations/xing/XingLinking.h"

namespace Qel {

// The XING module's linking: sessions over the Xing client with the installation's
// application key.
class XingLinker : public XingLinking
{
public:
    QString LinkRefusal() const override;
    std::unique_ptr<Session> NewSession(const QString &token, const QString &tokenSecret) const override;
};

} // namespace Qel
