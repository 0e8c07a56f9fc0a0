/*
 * Loads an instance's connection settings into one process-wide map and opens or closes the shared
 * ODBC connection with them. Constructing a preset comes first: it replaces the connection and
 * fills the map, from which Connect() then takes its credentials. A mutex guards the map.
 */
#include "integrations/odbc/ODBC_PresetObj.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "integrations/odbc/ODBCIntegration.h"
#include "platform/odbc/OdbcConnection.h"
#include "platform/Services.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVariantMap>

namespace Qel {

namespace {

QMutex &presetMutex()
{
    static QMutex mutex;
    return mutex;
}

QVariantMap &presetValues()
{
    static QVariantMap values;
    return values;
}

QString presetValue(const QString &key)
{
    QMutexLocker lock(&presetMutex());
    const auto it = presetValues().constFind(key);
    // A key that was not stored reads as a null string. The result is a copy, so it stays valid
    // after the map is replaced.
    return it == presetValues().constEnd() ? QString() : it->toString();
}

} // namespace

ODBC_PresetObj::ODBC_PresetObj(const QString &uuid)
{
    // Happens before the settings are read, so the shared connection is replaced even when the
    // instance has none; the earlier preset values then stay.
    ODBCIntegration::NewOdbcConn();
    const std::optional<QVariantMap> settings = IntegrationSettings(*Services::current()).Read(uuid);
    if (!settings)
        return;
    QVariantMap values;
    for (const QString &key : {Keys::QelIntegrationName, Keys::QelIntegrationDSN, Keys::QelIntegrationUsername,
                               Keys::QelIntegrationPassword, Keys::QelIntegrationTable, Keys::QelIntegrationAdvanced}) {
        if (settings->contains(key))
            values.insert(key, settings->value(key));
    }
    // The new map is filled beforehand and swapped in under the lock, so a reader sees either the
    // old set or the new one, not a mixture.
    QMutexLocker lock(&presetMutex());
    presetValues() = values;
}

bool ODBC_PresetObj::Connect()
{
    const std::shared_ptr<OdbcConnection> connection = ODBCIntegration::odbcConn();
    if (!connection)
        return false;
    // The values come from the process-wide map, not from this object: after presets for A and
    // then B are constructed, Connect() on the first uses the settings of B.
    connection->setUserName(Username());
    connection->setPassword(Password());
    connection->setDSN(DSN());
    return connection->connect();
}

bool ODBC_PresetObj::Disconnect()
{
    const std::shared_ptr<OdbcConnection> connection = ODBCIntegration::odbcConn();
    // Having no connection counts as success, as there is nothing to close.
    return !connection || connection->close();
}

QString ODBC_PresetObj::Name() { return presetValue(Keys::QelIntegrationName); }
QString ODBC_PresetObj::DSN() { return presetValue(Keys::QelIntegrationDSN); }
QString ODBC_PresetObj::Username() { return presetValue(Keys::QelIntegrationUsername); }
QString ODBC_PresetObj::Password() { return presetValue(Keys::QelIntegrationPassword); }
QString ODBC_PresetObj::Table() { return presetValue(Keys::QelIntegrationTable); }
QString ODBC_PresetObj::Advanced() { return presetValue(Keys::QelIntegrationAdvanced); }

} // namespace Qel
