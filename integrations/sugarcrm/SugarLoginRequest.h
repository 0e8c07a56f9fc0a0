/*
 * Wraps the credentials for a login, whose answer supplies the session id for later requests.
 */
#pragma once

#include "integrations/sugarcrm/SugarUserAuth.h"
#include "soap/SOAPEntity.h"

#include <memory>

namespace Qel {

// "login": the credentials nested as "user_auth".
class SugarLoginRequest : public SOAPEntity
{
public:
    std::shared_ptr<SugarUserAuth> userAuth() const { return m_userAuth; }
    void setUserAuth(const std::shared_ptr<SugarUserAuth> &userAuth) { m_userAuth = userAuth; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    // Null until setUserAuth is called, so set it before serializing.
    std::shared_ptr<SugarUserAuth> m_userAuth;
};

} // namespace Qel
