#pragma once

#include <QObject>

class QSocketNotifier;

namespace Qel {

// SIGTERM and SIGINT as a Qt signal on the thread that made the watcher, through its
// event loop: a long-running host ends cleanly instead of being cut off mid-write.
// One watcher a process; while it lives, the two signals no longer end the process
// by themselves.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPending();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Qel
