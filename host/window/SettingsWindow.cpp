#include "host/window/SettingsWindow.h"

#include "host/Profile.h"

#include "core/views/QelIntegrationViewController.h"

#include <QCloseEvent>
#include "core/Translations.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qel::Host {

QString SettingsWindowTitle(const QString &name, const QString &type)
{
    const QString shownType = Translations::TranslatePhrase(type);
    if (name.isEmpty() || name == type || name == shownType)
        return shownType;
    return QStringLiteral("%1 — %2").arg(name, shownType);
}

SettingsWindow::SettingsWindow(std::unique_ptr<QelIntegrationViewController> controller, QString guid,
                               QString title, QWidget *parent)
    : QDialog(parent)
    , m_controller(std::move(controller))
    , m_guid(std::move(guid))
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_controller->view());
    // The window's margin frames the view, so that its rows and the lines below share one.
    if (QLayout *own = m_controller->view()->layout())
        own->setContentsMargins(0, 0, 0, 0);
    // On or off, in words, beside the view's button that offers the opposite.
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("StateLbl"));
    layout->addWidget(m_state);
    showState();
    // Found in the view by its name: the window calls the view's module only through
    // the view base's virtual members, so qel links no module of the library.
    if (auto *toggle = m_controller->view()->findChild<QAbstractButton *>(QStringLiteral("EnableButton")))
        connect(toggle, &QAbstractButton::clicked, this, [this] { showState(); });
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(Translations::TranslatePhrase(QStringLiteral("Save")), QDialogButtonBox::AcceptRole);
    QPushButton *cancel =
        buttons->addButton(Translations::TranslatePhrase(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    QPushButton *remove =
        buttons->addButton(Translations::TranslatePhrase(QStringLiteral("Delete")), QDialogButtonBox::DestructiveRole);
    save->setObjectName(QStringLiteral("SaveButton"));
    cancel->setObjectName(QStringLiteral("CancelButton"));
    remove->setObjectName(QStringLiteral("DeleteButton"));
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(cancel, &QPushButton::clicked, this, &SettingsWindow::cancel);
    connect(remove, &QPushButton::clicked, this, &SettingsWindow::remove);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusLbl"));
    m_status->hide();
    layout->addWidget(m_status);
    layout->addWidget(buttons);
}

void SettingsWindow::showState()
{
    m_state->setText(Translations::TranslatePhrase(m_controller->Enabled ? QStringLiteral("Enabled")
                                                                         : QStringLiteral("Disabled")));
}

// The view is a child of this window and goes with it; the controller only watches it.
SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::save()
{
    if (m_controller->SaveButtonClick(this)) {
        m_controller->Close();
        accept();
        return;
    }
    // The window stays open so that nothing typed is lost.
    m_status->setText(m_controller->lastSaveStatus() == IntegrationSettings::WriteStatus::SecretNotSaved
                          ? tr("The credential store is unavailable: the secret was not saved (the other settings were).")
                          : tr("The settings could not be saved (see the system log)."));
    m_status->show();
}

void SettingsWindow::cancel()
{
    if (m_controller->CancelButtonClick(this)) {
        m_controller->Close();
        reject();
    }
}

void SettingsWindow::remove()
{
    const QString question = Translations::TranslatePhrase(QStringLiteral("Delete the settings of this instance?"));
    const bool confirmed = m_confirm ? m_confirm(this, question)
                                     : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    if (!confirmed)
        return;
    if (m_controller->DeleteButtonClick(this) && RemoveInstanceEntry(m_guid)) {
        m_controller->Close();
        done(Deleted);
        return;
    }
    m_status->setText(tr("The instance could not be removed (see the system log)."));
    m_status->show();
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window is a cancel: nothing is written.
    m_controller->CancelButtonClick(this);
    m_controller->Close();
    QDialog::closeEvent(event);
}

} // namespace Qel::Host
