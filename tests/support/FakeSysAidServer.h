#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace Qel::Test {

// A local SysAid API peer answering as the service's JAX-WS endpoint does (the "S:"
// envelope, "ns2:" operation answers, unprefixed "return" elements), from the shapes of
// tests/fixtures/sysaid/. It knows one account and a few users, understands the three
// select conditions the integration sends ("<column> LIKE '%term%'", the name as
// concat(first_name, ' ', last_name)), and records every call with whether its body
// was well-formed XML.
class FakeSysAidServer
{
public:
    struct User
    {
        QString id;
        QList<QPair<QString, QString>> fields; // in the order sent
        bool prefixed = false;                 // children written as "ns1:<field>"
    };
    struct Call
    {
        QByteArray path;
        QString operation;
        QMap<QString, QString> children; // the operation element's children, by name
        QByteArray body;
        bool wellFormed = false;
        QByteArray contentType;
    };

    static constexpr const char *SessionId = "SYSAID-SESSION-1";

    FakeSysAidServer();
    ~FakeSysAidServer() { m_http.reset(); }

    void setAccount(const QString &accountId, const QString &userName, const QString &password);
    void addUser(const User &user);
    // The login answer holds no "return" element.
    void answerLoginWithoutReturn();

    QUrl url(const QString &path = QStringLiteral("/")) const { return m_http->url(path); }
    QList<Call> calls() const;
    QStringList operations() const;
    QStringList conditions() const;

private:
    QByteArray answer(const Call &call, int &status) const;

    std::unique_ptr<FakeHttpServer> m_http;
    mutable QMutex m_mutex;
    QString m_accountId = QStringLiteral("acme"), m_userName = QStringLiteral("agent"),
            m_password = QStringLiteral("s3cret");
    QList<User> m_users;
    bool m_loginWithoutReturn = false;
    QList<Call> m_calls;
};

} // namespace Qel::Test
