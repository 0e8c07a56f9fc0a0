/*
 * Looks both credentials up in the current configuration on every call and keeps no copy, so
 * callers and the check see the same values.
 */
#include "integrations/xing/XingAppKey.h"

#include "platform/Services.h"
#include "platform/SystemLog.h"

namespace Qel {

QString XingAppKey::appKey()
{
    return Services::current()->config.Text(QStringLiteral("xing"), QStringLiteral("consumerKey"));
}

QString XingAppKey::appSecret()
{
    return Services::current()->config.Text(QStringLiteral("xing"), QStringLiteral("consumerSecret"));
}

bool XingAppKey::Configured()
{
    // A key without its secret counts as unconfigured, the same as neither.
    if (!appKey().isEmpty() && !appSecret().isEmpty())
        return true;
    SystemLog::Write(QStringLiteral("Xing: no application key is configured ([xing] consumerKey and consumerSecret in "
                                    "the installation configuration)"));
    return false;
}

} // namespace Qel
