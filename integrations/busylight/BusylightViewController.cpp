/*
 * Ties the lamp line of the settings view to its visibility. An event filter on the view turns
 * show and hide events into viewDidAppear() and viewDidDisappear(); the first asks an unattached
 * driver to connect and starts a timer, the second deletes that timer. Each tick asks the driver
 * afresh and rewrites the label.
 */
#include "integrations/busylight/BusylightViewController.h"

#include "core/SettingsKeys.h"
#include "core/Translations.h"
#include "integrations/busylight/BusylightConnection.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace Qel {

BusylightViewController::BusylightViewController(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
{
}

BusylightViewController::~BusylightViewController()
{
    viewDidDisappear();
}

void BusylightViewController::LayoutLoaded()
{
    if (QWidget *widget = view())
        widget->installEventFilter(this);
}

bool BusylightViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view()) {
        if (event->type() == QEvent::Show)
            viewDidAppear();
        else if (event->type() == QEvent::Hide)
            viewDidDisappear();
    }
    // Show and hide are only observed; the base class decides whether the event is consumed.
    return QelIntegrationViewController::eventFilter(watched, event);
}

void BusylightViewController::viewDidAppear()
{
    BusylightConnection *lamp = typeService<BusylightConnection>();
    if (lamp && !lamp->IsConnected())
        lamp->Connect();
    if (QLabel *state = control<QLabel>(QStringLiteral("ConnectionState")))
        state->setText(Translations::TranslatePhrase(QStringLiteral("Unknown")));
    // A host call and the show event can both arrive for one appearance; the second keeps the
    // running timer instead of starting another.
    if (m_BLConnectionPollTimer)
        return;
    m_BLConnectionPollTimer = new QTimer(this);
    connect(m_BLConnectionPollTimer, &QTimer::timeout, this, [this] { LampConnection(); });
    m_BLConnectionPollTimer->start(PollMs);
}

void BusylightViewController::viewDidDisappear()
{
    // Deleting the timer clears the QPointer, so a repeated hide deletes null, which does nothing,
    // and the next appearance makes a new timer.
    delete m_BLConnectionPollTimer;
}

void BusylightViewController::LampConnection()
{
    BusylightConnection *lamp = typeService<BusylightConnection>();
    // Without a driver service the line reads the same as with a detached lamp.
    if (QLabel *state = control<QLabel>(QStringLiteral("ConnectionState")))
        state->setText(Translations::TranslatePhrase(lamp && lamp->IsConnected() ? QStringLiteral("Connected")
                                                                                 : QStringLiteral("Disconnected")));
}

bool BusylightViewController::isPolling() const
{
    return m_BLConnectionPollTimer && m_BLConnectionPollTimer->isActive();
}

} // namespace Qel
