#pragma once

// A script runner that runs nothing: it keeps every script text it is given and
// answers as it is told. Safe from any thread.

#include "platform/ScriptRunner.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace QelTest {

class FakeScriptRunner : public Qel::ScriptRunner
{
public:
    Result Run(const QString &source) override
    {
        QMutexLocker lock(&m_mutex);
        m_scripts.append(source);
        return m_fail ? Result{true, QStringLiteral("Lync is not running")} : Result{};
    }
    void setFailing(bool fail)
    {
        QMutexLocker lock(&m_mutex);
        m_fail = fail;
    }
    QStringList scripts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_scripts;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_scripts;
    bool m_fail = false;
};

} // namespace QelTest
