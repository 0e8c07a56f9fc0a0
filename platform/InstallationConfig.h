#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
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

    // Every group of the files as read, key by key ("[xing] apiBaseUrl" is
    // groups["xing"]["apiBaseUrl"]). An integration type reads its own group (named
    // after its folder) through Text and Positive; this file declares none of them.
    QMap<QString, QVariantMap> groups;

    // The text under `key` of `group` (a list the file wrote as "a, b" joined by ","),
    // `fallback` when absent.
    QString Text(const QString &group, const QString &key, const QString &fallback = {}) const;
    // The whole number under `key` of `group` when it is positive, else `fallback`.
    qint64 Positive(const QString &group, const QString &key, qint64 fallback) const;
    // Sets `key` of `group` as a file would (tests, hosts); a null value removes it.
    void Set(const QString &group, const QString &key, const QVariant &value);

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
