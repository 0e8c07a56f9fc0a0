#pragma once

#include "soap/SOAPEntity.h"

#include <QString>

namespace Qel {

// The credentials of a login; the password as the client supplies it (an MD5 digest).
class SugarUserAuth : public SOAPEntity
{
public:
    QString userName() const { return m_userName; }
    void setUserName(const QString &userName) { m_userName = userName; }
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    QString m_userName;
    QString m_password;
};

} // namespace Qel
