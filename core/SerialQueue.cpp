/*
 * Runs tasks in order on one worker thread, fed through a deque that callers and worker share
 * under m_mutex. async appends a task and wakes the worker; run takes the front one, executes it
 * and signals m_idle once the deque is empty. Destruction sets m_stopping and joins, and the
 * worker leaves only when nothing is queued.
 */
#include "core/SerialQueue.h"

#include "platform/SystemLog.h"

#include <QThread>

#include <exception>

namespace Qel {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = QThread::create([this] { run(); });
    // QThread names the system thread after its object name when it starts.
    m_thread->setObjectName(m_label);
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread->wait();
    delete m_thread;
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool SerialQueue::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // m_running covers the task already taken off the deque; without it the queue would look idle
    // while its last task still executes.
    return m_idle.wait_for(lock, timeout, [this] { return m_tasks.empty() && !m_running; });
}

bool SerialQueue::isCurrentThread() const
{
    return QThread::currentThread() == m_thread;
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
            if (m_tasks.empty())
                return; // stopping, and everything queued has run
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_running = true;
        }
        try {
            // Called with the mutex released, so a task may itself call async on this queue.
            task();
        } catch (const std::exception &e) {
            SystemLog::Write(QStringLiteral("QelIntegration: a task on %@ failed: %@"),
                             {m_label, QString::fromUtf8(e.what())});
        } catch (...) {
            SystemLog::Write(QStringLiteral("QelIntegration: a task on %@ failed"), {m_label});
        }
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
            if (m_tasks.empty())
                m_idle.notify_all();
        }
    }
}

} // namespace Qel
