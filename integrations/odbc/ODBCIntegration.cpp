/*
 * Describes the ODBC type and owns the connection shared across the process. The pointer to it
 * lives in a function-local static behind a mutex: NewOdbcConn() replaces it and odbcConn() hands
 * out copies. The contact look-ups return no value, whatever their arguments.
 */
#include "integrations/odbc/ODBCIntegration.h"

#include "core/SettingsKeys.h"

#include "platform/odbc/OdbcConnection.h"

#include <QMutex>
#include <QMutexLocker>

namespace Qel {

const IntegrationTypeRecord &ODBCIntegration::Record()
{
    // The password is the one setting declared as a secret; the other four are plain text.
    // ODBCView looks up DSNBox, UsernameBox and PasswordBox by these same names, so a rename must
    // be made in both places.
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("ODBC"),
        .version = QStringLiteral("2.5.0.0"),
        .beta = true,
        .multipleInstances = true,
        .addressBook = true,
        .isAddressBook = QStringLiteral("NO"),
        .image = QStringLiteral("odbc.png"),
        .layout = QStringLiteral("ODBCView"),
        .settings = {SettingKey::Text(Keys::QelIntegrationDSN, QStringLiteral("DSNBox")),
                     SettingKey::Text(Keys::QelIntegrationUsername, QStringLiteral("UsernameBox")),
                     SettingKey::Secret(Keys::QelIntegrationPassword, QStringLiteral("PasswordBox")),
                     SettingKey::Text(Keys::QelIntegrationTable, QStringLiteral("TableBox")),
                     SettingKey::Text(Keys::QelIntegrationAdvanced, QStringLiteral("AdvancedBox"))},
    };
    return record;
}

namespace {

QMutex &connectionMutex()
{
    static QMutex mutex;
    return mutex;
}

// Returns a reference to the pointer itself, so callers must hold connectionMutex() while they
// read or assign it.
std::shared_ptr<OdbcConnection> &sharedConnection()
{
    static std::shared_ptr<OdbcConnection> connection;
    return connection;
}

} // namespace

std::shared_ptr<OdbcConnection> ODBCIntegration::odbcConn()
{
    QMutexLocker lock(&connectionMutex());
    // The copy keeps the connection alive for the caller even if another thread replaces it. The
    // mutex covers the pointer, not later calls on the connection.
    return sharedConnection();
}

std::shared_ptr<OdbcConnection> ODBCIntegration::NewOdbcConn()
{
    auto connection = std::make_shared<OdbcConnection>();
    QMutexLocker lock(&connectionMutex());
    // The former connection is released here, and is destroyed at once if nobody else holds it.
    sharedConnection() = connection;
    return connection;
}

std::optional<QList<Contact>> ODBCIntegration::GetContactsByTelephoneNumber(const QString &, const QVariantMap &,
                                                                           const QString &)
{
    return std::nullopt;
}

std::optional<QList<Contact>> ODBCIntegration::GetContactsBySearchTerm(const QString &, const QVariantMap &,
                                                                      const QString &)
{
    return std::nullopt;
}

void ODBCIntegration::AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                   const QString &integrationUUID, const QString &callingUUID,
                                                   ContactResultDelegate *delegate)
{
    StandardAsyncGetContactsBySearchTerm(term, dictionary, integrationUUID, callingUUID, delegate);
}


} // namespace Qel
