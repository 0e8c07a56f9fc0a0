#pragma once

#include "platform/CredentialStore.h"

#include <QHash>
#include <QMutex>
#include <QPair>

namespace Qel {

// Secrets kept in this process only, for logic tests. `setAvailable(false)` makes it
// behave like an unreachable store.
class MemoryCredentialStore : public CredentialStore
{
public:
    CredentialLookup read(const QString &guid, const QString &key) override;
    bool write(const QString &guid, const QString &key, const QString &value) override;
    bool remove(const QString &guid, const QString &key) override;

    void setAvailable(bool available);
    int size() const;

private:
    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QString> m_secrets;
    bool m_available = true;
};

} // namespace Qel
