#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace Qel::Test {

// A local SugarCRM SOAP peer: it answers login, get_entry_list and get_entry in the
// shapes of tests/fixtures/sugarcrm/ from a few records per module, and records every
// call. get_entry_list understands the conditions the integration sends
// ("( table.field LIKE '%value%' OR ... )") and matches values case-insensitively.
class FakeSugarServer
{
public:
    struct Record
    {
        QString id;
        QList<QPair<QString, QString>> fields; // in the order they are sent
    };
    struct Call
    {
        QByteArray path;
        QString method;
        QMap<QString, QString> params; // leaf element texts by name (the first of each)
        QStringList selectFields;
        QByteArray body;
    };

    static constexpr const char *SessionId = "SESSION-ID-FIXED";

    // Plain HTTP; with a certificate and key, HTTPS. Every answer waits `delay` first.
    explicit FakeSugarServer(std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                             const QString &certificateFile = {}, const QString &keyFile = {});
    // Stops the server first: a request still being answered reads the records.
    ~FakeSugarServer() { m_http.reset(); }

    // The one account the server accepts (the password in clear; the wire carries its MD5).
    void setAccount(const QString &userName, const QString &password);
    void addRecord(const QString &module, const Record &record);
    // get_entry_list for this module answers with a SOAP Fault and status 500.
    void failModule(const QString &module);
    // Every answer to `method` waits `delay` (on top of the server's own).
    void delayMethod(const QString &method, std::chrono::milliseconds delay);
    // get_entry_list sends every match, whatever max_results asks for.
    void ignoreMaxResults();

    QUrl url(const QString &path = QStringLiteral("/")) const { return m_http->url(path); }
    QList<Call> calls() const;
    QStringList methods() const;
    int connectionCount() const { return m_http->connectionCount(); }
    int handshakeCount() const { return m_http->handshakeCount(); }

private:
    QByteArray answer(const Call &call, int &status) const;

    std::unique_ptr<FakeHttpServer> m_http;
    std::chrono::milliseconds m_delay;
    mutable QMutex m_mutex;
    QString m_user = QStringLiteral("admin");
    QString m_passwordDigest;
    QMap<QString, QList<Record>> m_records;
    QSet<QString> m_failing;
    QMap<QString, std::chrono::milliseconds> m_methodDelays;
    bool m_ignoreMaxResults = false;
    QList<Call> m_calls;
};

} // namespace Qel::Test
