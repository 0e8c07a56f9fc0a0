#pragma once

#include <QString>

namespace Qel {

// What the installation decides rather than the user: service addresses, application
// keys, time-outs, the address book folder. Read from an INI file in the system
// configuration location; tests construct it directly. No environment variable
// changes any of it.
struct InstallationConfig
{
    // HTTP(S)
    int httpConnectTimeoutSeconds = 10;
    int httpTotalTimeoutSeconds = 30;
    QString extraCaBundle; // a PEM file trusted in addition to the system's CAs

    // Address book: a folder of vCard files.
    QString addressBookDirectory;

    // Remote services; each integration documents what it does while one is empty.
    QString salesforceLoginUrl;
    QString salesforceWebDomain;
    QString xingApiBaseUrl;
    QString xingConsumerKey;
    QString xingConsumerSecret;
    QString sysaidPortalAddressRule;

    // /etc/xdg/QelIntegration/QelIntegration.conf
    static QString defaultFilePath();
    // Values present in `filePath` replace the defaults; a missing file gives the defaults.
    static InstallationConfig load(const QString &filePath);
};

} // namespace Qel
