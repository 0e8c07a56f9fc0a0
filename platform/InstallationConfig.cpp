#include "platform/InstallationConfig.h"

#include <QSettings>
#include <QStandardPaths>

namespace Qel {

QString InstallationConfig::defaultFilePath()
{
    return QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("QelIntegration"),
                     QStringLiteral("QelIntegration"))
        .fileName();
}

InstallationConfig InstallationConfig::defaults()
{
    InstallationConfig config;
    config.addressBookDirectory = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/QelIntegration/addressbook");
    return config;
}

InstallationConfig InstallationConfig::load(const QString &filePath, InstallationConfig base)
{
    InstallationConfig config = std::move(base);

    const QSettings ini(filePath, QSettings::IniFormat);
    const auto text = [&](const char *key, QString &field) {
        const QVariant v = ini.value(QLatin1String(key));
        if (v.isValid())
            field = v.toString();
    };
    const auto seconds = [&](const char *key, int &field) {
        bool ok = false;
        const int v = ini.value(QLatin1String(key)).toInt(&ok);
        if (ok && v > 0)
            field = v;
    };
    seconds("http/connectTimeoutSeconds", config.httpConnectTimeoutSeconds);
    seconds("http/totalTimeoutSeconds", config.httpTotalTimeoutSeconds);
    text("http/extraCaBundle", config.extraCaBundle);
    text("addressbook/directory", config.addressBookDirectory);
    text("salesforce/loginUrl", config.salesforceLoginUrl);
    text("salesforce/webDomain", config.salesforceWebDomain);
    text("xing/apiBaseUrl", config.xingApiBaseUrl);
    text("xing/consumerKey", config.xingConsumerKey);
    text("xing/consumerSecret", config.xingConsumerSecret);
    text("sysaid/portalAddressRule", config.sysaidPortalAddressRule);
    return config;
}

} // namespace Qel
