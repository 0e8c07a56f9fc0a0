#pragma once

#include <QString>

namespace Qel {

// The application's XING consumer credentials, from the installation configuration
// ([xing] consumerKey and consumerSecret); nothing is built into the program.
class XingAppKey
{
public:
    static QString appKey();
    static QString appSecret();
    // Both are set; otherwise one log line says what is missing.
    static bool Configured();
};

} // namespace Qel
