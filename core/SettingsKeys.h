#pragma once

#include <QString>

// The keys of the preferences: the instance list and its entries, and every key of
// an instance's settings dictionary.
namespace Qel::Keys {

inline const QString QelIntegrations = QStringLiteral("QelIntegrations");
inline const QString QelIntegrationName = QStringLiteral("QelIntegrationName");
inline const QString QelIntegrationID = QStringLiteral("QelIntegrationID");

inline const QString QelIntegrationEnabled = QStringLiteral("QelIntegrationEnabled");
inline const QString QelIntegrationUsername = QStringLiteral("QelIntegrationUsername");
inline const QString QelIntegrationPassword = QStringLiteral("QelIntegrationPassword");
inline const QString QelIntegrationSecurityToken = QStringLiteral("QelIntegrationSecurityToken");
inline const QString QelIntegrationURL = QStringLiteral("QelIntegrationURL");
inline const QString QelIntegrationAccountId = QStringLiteral("QelIntegrationAccountId");
inline const QString QelIntegrationAccountURL = QStringLiteral("QelIntegrationAccountURL");
inline const QString QelIntegrationToken = QStringLiteral("QelIntegrationToken");
inline const QString QelIntegrationSecret = QStringLiteral("QelIntegrationSecret");
inline const QString QelIntegrationDSN = QStringLiteral("QelIntegrationDSN");
inline const QString QelIntegrationTable = QStringLiteral("QelIntegrationTable");
inline const QString QelIntegrationAdvanced = QStringLiteral("QelIntegrationAdvanced");
inline const QString QelIntegrationStateUpdate = QStringLiteral("QelIntegrationStateUpdate");
inline const QString QelIntegrationTextUpdate = QStringLiteral("QelIntegrationTextUpdate");
inline const QString QelIntegrationBusyInCall = QStringLiteral("QelIntegrationBusyInCall");

} // namespace Qel::Keys
