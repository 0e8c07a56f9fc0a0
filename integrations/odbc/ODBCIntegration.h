#pragma once

#include "core/QelIntegration.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The settings keys of this type alone (the shared ones are in core/SettingsKeys.h).
namespace Qel::Keys {

inline const QString QelIntegrationDSN = QStringLiteral("QelIntegrationDSN");
inline const QString QelIntegrationTable = QStringLiteral("QelIntegrationTable");
inline const QString QelIntegrationAdvanced = QStringLiteral("QelIntegrationAdvanced");

} // namespace Qel::Keys

namespace Qel {

class OdbcConnection;

// A database reached through an ODBC data source, as a contact source to be: the type
// answers its metadata and has its settings view, but its look-up and search run no
// query and find nothing. Not in the built-in list; a host registers it through the
// installation configuration's additionalTypes.
class ODBCIntegration : public QelIntegrationType<ODBCIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();

    std::optional<QList<Contact>> GetContactsByTelephoneNumber(const QString &number, const QVariantMap &dictionary,
                                                               const QString &integrationUUID) override;
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override;
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override;

    // The process's one ODBC connection, shared by the presets and the settings view;
    // whoever makes a new one replaces it for both. Null before the first.
    static std::shared_ptr<OdbcConnection> odbcConn();
    static std::shared_ptr<OdbcConnection> NewOdbcConn();
};

} // namespace Qel
