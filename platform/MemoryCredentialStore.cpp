/*
 * Keeps secrets in a hash keyed by the pair of guid and key, with one mutex guarding both the hash
 * and the availability switch. While switched off, reads report Unavailable rather than Absent,
 * and writes and removals fail without touching the hash.
 */
#include "platform/MemoryCredentialStore.h"

#include <QMutexLocker>

namespace Qel {

CredentialLookup MemoryCredentialStore::read(const QString &guid, const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (!m_available)
        return {CredentialLookup::Unavailable, {}};
    const auto it = m_secrets.constFind({guid, key});
    if (it == m_secrets.constEnd())
        return {CredentialLookup::Absent, {}};
    return {CredentialLookup::Found, *it};
}

bool MemoryCredentialStore::write(const QString &guid, const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    if (!m_available)
        return false;
    m_secrets.insert({guid, key}, value);
    return true;
}

// Removing a secret that is not there also succeeds; false means only that the store is
// unavailable.
bool MemoryCredentialStore::remove(const QString &guid, const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (!m_available)
        return false;
    m_secrets.remove({guid, key});
    return true;
}

// The secrets are kept while the store is off and can be read again afterwards.
void MemoryCredentialStore::setAvailable(bool available)
{
    QMutexLocker lock(&m_mutex);
    m_available = available;
}

int MemoryCredentialStore::size() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_secrets.size());
}

} // namespace Qel
