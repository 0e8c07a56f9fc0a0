#pragma once

// A delegate that records every delivery and the thread it came on; safe from any
// thread.

#include "core/ContactResultDelegate.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <optional>

namespace QelTest {

class RecordingDelegate : public Qel::ContactResultDelegate
{
public:
    struct Delivery
    {
        std::optional<QList<Qel::Contact>> contacts;
        QString identifier;
        QString source;
        QString integrationUUID;
        QThread *thread = nullptr;
    };

    void HandleReturnedGeneralContacts(const std::optional<QList<Qel::Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override
    {
        QMutexLocker lock(&m_mutex);
        m_deliveries.append({contacts, identifier, source, integrationUUID, QThread::currentThread()});
    }
    QList<Delivery> taken() const
    {
        QMutexLocker lock(&m_mutex);
        return m_deliveries;
    }
    int count() const { return int(taken().size()); }

private:
    mutable QMutex m_mutex;
    QList<Delivery> m_deliveries;
};

} // namespace QelTest
