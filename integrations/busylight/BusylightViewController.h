#pragma once

#include "core/views/QelIntegrationViewController.h"

#include <QPointer>

class QTimer;

namespace Qel {

// The settings view of the single Busylight instance: the enable toggle and a line
// saying whether a lamp is attached. While it is shown it starts the driver (when no
// lamp is attached) and asks the driver every half second. A save merges into what is
// stored, always with the name "Busylight". Main thread only.
class BusylightViewController : public QelIntegrationViewController
{
    Q_OBJECT

public:
    static constexpr int PollMs = 500;

    BusylightViewController(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);
    ~BusylightViewController() override;

    // The view came on screen, or went off it; the host's window calls these (the
    // view's own show and hide events do as well).
    void viewDidAppear();
    void viewDidDisappear();
    // Poll tick: "Connected" or "Disconnected", translated.
    void LampConnection();
    bool isPolling() const;

protected:
    SaveStyle Style() const override { return SaveStyle::Merge; }
    bool HasNameField() const override { return false; }
    void LayoutLoaded() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QTimer> m_BLConnectionPollTimer;
};

} // namespace Qel
