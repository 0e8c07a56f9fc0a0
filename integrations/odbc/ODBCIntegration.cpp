#include "integrations/odbc/ODBCIntegration.h"

#include "platform/odbc/OdbcConnection.h"

#include <QMutex>
#include <QMutexLocker>

namespace Qel {

namespace {

QMutex &connectionMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<OdbcConnection> &sharedConnection()
{
    static std::shared_ptr<OdbcConnection> connection;
    return connection;
}

} // namespace

std::shared_ptr<OdbcConnection> ODBCIntegration::odbcConn()
{
    QMutexLocker lock(&connectionMutex());
    return sharedConnection();
}

std::shared_ptr<OdbcConnection> ODBCIntegration::NewOdbcConn()
{
    auto connection = std::make_shared<OdbcConnection>();
    QMutexLocker lock(&connectionMutex());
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
