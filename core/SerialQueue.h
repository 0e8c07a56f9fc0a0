#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QThread;

namespace Qel {

// One worker thread running tasks one at a time in submission order. No event loop
// runs on it: a task that waits does so with plain blocking calls.
class SerialQueue
{
public:
    // The worker thread carries `label` as its name (cut to the system's limit).
    explicit SerialQueue(QString label);
    // Runs every task already queued, then stops the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }

    // Queues `task` and returns at once. A task that throws is logged and dropped;
    // the queue goes on.
    void async(std::function<void()> task);

    // Waits until no task is queued or running; false when `timeout` passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // True on the worker thread.
    bool isCurrentThread() const;

private:
    void run();

    const QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    bool m_running = false;
    bool m_stopping = false;
    QThread *m_thread = nullptr;
};

} // namespace Qel
