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
    // The values without any file: the address book under the user's data folder.
    static InstallationConfig defaults();
    // Values present in `filePath` replace those of `base`; a missing file gives `base`.
    static InstallationConfig load(const QString &filePath, InstallationConfig base = defaults());
};

} // namespace Qel
