#pragma once

#include <QString>
#include <QStringList>

namespace Qel {

// What the installation decides rather than the user: service addresses, application
// keys, time-outs, size limits, the address book folder, the types a host registers
// beyond the built-in ones. Read from INI files (QelIntegration/QelIntegration.conf in
// the XDG configuration folders); tests construct it directly. No environment variable
// other than the XDG folders changes any of it.
struct InstallationConfig
{
    // HTTP(S)
    int httpConnectTimeoutSeconds = 10;
    int httpTotalTimeoutSeconds = 30;
    // One look-up, search or pop of a network client as a whole (login and every
    // request after it) ends by this many seconds.
    int httpOperationTimeoutSeconds = 30;
    // The largest answer body taken; a larger one fails the exchange.
    qint64 httpMaxBodyBytes = 4 * 1024 * 1024;
    // The decoded answer bodies of one operation together (a paged download): past
    // this, the operation stops with what it has.
    qint64 httpMaxOperationBytes = 32 * 1024 * 1024;
    QString extraCaBundle; // a PEM file trusted in addition to the system's CAs

    // Address book: a folder of vCard files.
    QString addressBookDirectory;
    // A card file larger than this is skipped (and logged), the rest of the folder read.
    qint64 addressBookMaxFileBytes = 16 * 1024 * 1024;
    // The user's cache folder, where the address book keeps its index of parsed cards;
    // empty keeps nothing between processes.
    QString cacheDirectory;

    // The Busylight report layout: "classic" (the lamp's original one) or "current"
    // (the documented layout of current firmware).
    QString busylightReportLayout = QStringLiteral("classic");

    // A long-running host following a softphone: baresip's ctrl_tcp socket
    // ("HOST:PORT"; empty follows none), and the presence each call state sets
    // (availability state, device state).
    QString baresipCtrl;
    int ringingAvailability = 2, ringingDevice = 7;
    int inCallAvailability = 2, inCallDevice = 3;
    int idleAvailability = 1, idleDevice = 6;

    // The region (ISO 3166 code) telephone numbers without a country code are read
    // in: [numbers] defaultRegion, else the locale's territory; empty for none.
    QString numbersRegion;
    // Where numbersRegion came from, for a host to say ("[numbers] defaultRegion",
    // "LANG", ...); empty when there is none.
    QString numbersRegionSource;

    // Library types the handler registers after the built-in ones, in this order.
    QStringList additionalTypes;

    // Remote services; each integration documents what it does while one is empty.
    QString salesforceLoginUrl;
    QString salesforceWebDomain;
    QString xingApiBaseUrl;
    QString xingConsumerKey;
    QString xingConsumerSecret;
    // The most contacts one XING download collects, however many the server claims.
    qint64 xingMaxContacts = 10000;
    // The most users one SysAid search condition loads one by one.
    int sysaidMaxUsers = 50;

    // The files read, weakest first: QelIntegration/QelIntegration.conf in each of
    // XDG_CONFIG_DIRS (default /etc/xdg), the last-named folder first, then in
    // XDG_CONFIG_HOME (default ~/.config). A later file's keys win, key by key.
    static QStringList defaultFilePaths();
    // The values without any file: the address book under the user's data folder, its
    // index under the user's cache folder.
    static InstallationConfig defaults();
    // Values present in `filePath` replace those of `base`; a missing file gives `base`.
    static InstallationConfig load(const QString &filePath, InstallationConfig base = defaults());
    // Each of `filePaths` in turn over `base`.
    static InstallationConfig load(const QStringList &filePaths, InstallationConfig base = defaults());
};

} // namespace Qel
