#pragma once

#include <QString>

// The keys of the preferences: the instance list and its entries, and the settings
// keys more than one type shares. A key of one type alone is declared with that type.
namespace Qel::Keys {

inline const QString QelIntegrations = QStringLiteral("QelIntegrations");
inline const QString QelIntegrationName = QStringLiteral("QelIntegrationName");
inline const QString QelIntegrationID = QStringLiteral("QelIntegrationID");

inline const QString QelIntegrationEnabled = QStringLiteral("QelIntegrationEnabled");
inline const QString QelIntegrationUsername = QStringLiteral("QelIntegrationUsername");
inline const QString QelIntegrationPassword = QStringLiteral("QelIntegrationPassword");

} // namespace Qel::Keys
