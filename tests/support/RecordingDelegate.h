/*
 * Appends each delivery to a list under a mutex and hands tests a copy, so they can inspect
 * results while other threads still deliver. The derived delegate also writes deliveries and
 * failures as text into one list under a second mutex, which keeps their relative order.
 */
#pragma once

// A delegate that records every delivery and the thread it came on; safe from any
// thread.

#include "core/ContactResultDelegate.h"
#include "core/SourceFailureDelegate.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <optional>

namespace QelTest {

class RecordingDelegate : public Qel::ContactResultDelegate
{
public:
    struct Delivery
    {
        // Stored as it came, so nullopt stays distinct from an empty list.
        std::optional<QList<Qel::Contact>> contacts;
        QString identifier;
        QString source;
        QString integrationUUID;
        // For comparing identity; nothing here keeps the thread object alive.
        QThread *thread = nullptr;
    };

    void HandleReturnedGeneralContacts(const std::optional<QList<Qel::Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override
    {
        QMutexLocker lock(&m_mutex);
        m_deliveries.append({contacts, identifier, source, integrationUUID, QThread::currentThread()});
    }
    // Does not clear the list: a later call returns the earlier deliveries again.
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

// A host's delegate that hears failures too, and in which order things came.
class HearingDelegate : public RecordingDelegate, public Qel::SourceFailureDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Qel::Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override
    {
        {
            // Released before the base call, so the two mutexes are never held together. Logging
            // first means that once count() includes a delivery, heard() has its line.
            QMutexLocker lock(&m_heardMutex);
            m_heard.append(QStringLiteral("delivery %1").arg(identifier));
        }
        RecordingDelegate::HandleReturnedGeneralContacts(contacts, identifier, source, integrationUUID);
    }
    void HandleSourceFailure(const QString &identifier, const QString &integrationUUID, const QString &reason) override
    {
        QMutexLocker lock(&m_heardMutex);
        // Identifier "a", UUID "u" and reason "timeout" give "failure a u: timeout".
        m_heard.append(QStringLiteral("failure %1 %2: %3").arg(identifier, integrationUUID, reason));
    }
    QStringList heard() const
    {
        QMutexLocker lock(&m_heardMutex);
        return m_heard;
    }

private:
    mutable QMutex m_heardMutex;
    QStringList m_heard;
};

} // namespace QelTest
