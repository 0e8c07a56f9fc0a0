#pragma once

#include "platform/CredentialStore.h"

#include <chrono>

namespace Qel {

// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret, in the default collection. Items carry the attributes "guid" and "key" of
// the schema "com.Qel.IntegrationSecret", and a label naming the instance and the key,
// never the value.
//
// When no Secret Service answers, refuses, or would wait for the user (a locked
// collection prompting to unlock), the call gives up after `timeout`: a read then gives
// nothing, a write or remove false, and one log line says the store was unavailable.
class SecretServiceCredentialStore : public CredentialStore
{
public:
    explicit SecretServiceCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    CredentialLookup read(const QString &guid, const QString &key) override;
    bool write(const QString &guid, const QString &key, const QString &value) override;
    bool remove(const QString &guid, const QString &key) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace Qel
