/*
 * Drives the linking of an account from the settings form. LayoutLoaded() creates the session from
 * the stored tokens and connects the buttons; Link then asks for an authorisation address and
 * shows the PIN box, and OK exchanges the PIN, stores the tokens and loads the account name. The
 * replies arrive in handlers, so each request is bracketed by startProgress() and stopProgress(),
 * which share one counter. Without the linking service there is no session, and the button
 * handlers and LoadAccountName() return at once.
 */
#include "integrations/xing/XingView.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/Translations.h"
#include "integrations/xing/XingIntegration.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace Qel {

XingView::XingView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
{
}

XingView::~XingView() = default;

QList<QelIntegrationViewController::Caption> XingView::Captions() const
{
    return {{QStringLiteral("LinkedAccountLbl"), QStringLiteral("Unknown")},
            {QStringLiteral("LinkButton"), QStringLiteral("Link")},
            {QStringLiteral("PINOKButton"), QStringLiteral("OK")},
            {QStringLiteral("PINCancelButton"), QStringLiteral("Cancel")}};
}

void XingView::LayoutLoaded()
{
    m_linking = typeService<XingLinking>();
    if (m_linking) {
        QString token, secret;
        // Token and secret are used only as a pair: if either key is missing, the session starts
        // with both empty.
        if (const std::optional<QVariantMap> stored = Defaults->Read(GUID);
            stored && stored->contains(Keys::QelIntegrationToken) && stored->contains(Keys::QelIntegrationSecret)) {
            token = stored->value(Keys::QelIntegrationToken).toString();
            secret = stored->value(Keys::QelIntegrationSecret).toString();
        }
        m_xing = m_linking->NewSession(token, secret);
    }
    setPINBoxVisible(false);
    if (QWidget *progress = control<QWidget>(QStringLiteral("Progress")))
        progress->hide();
    if (auto *link = control<QAbstractButton>(QStringLiteral("LinkButton")))
        connect(link, &QAbstractButton::clicked, this, [this] { LinkButtonClick(); });
    if (auto *ok = control<QAbstractButton>(QStringLiteral("PINOKButton")))
        connect(ok, &QAbstractButton::clicked, this, [this] { PINOKButtonClick(); });
    if (auto *cancel = control<QAbstractButton>(QStringLiteral("PINCancelButton")))
        connect(cancel, &QAbstractButton::clicked, this, [this] { PINCancelButtonClick(); });
}

void XingView::startProgress()
{
    // Requests can overlap, so they are counted. With two running the count is 2; the first reply
    // lowers it to 1 and the indicator stays, the second brings it to 0 and hides it.
    ++m_pending;
    if (QWidget *progress = control<QWidget>(QStringLiteral("Progress")))
        progress->show();
}

void XingView::stopProgress()
{
    m_pending = std::max(0, m_pending - 1);
    if (QWidget *progress = control<QWidget>(QStringLiteral("Progress")); progress && m_pending == 0)
        progress->hide();
}

void XingView::setPINBoxVisible(bool visible)
{
    if (QWidget *box = control<QWidget>(QStringLiteral("PINBox")))
        box->setVisible(visible);
}

void XingView::SetFormFields(bool enabled)
{
    QelIntegrationViewController::SetFormFields(enabled);
    // Enabling the form sends a request for the name; disabling it sends none.
    if (enabled)
        LoadAccountName();
}

void XingView::showLinkFailure(const QString &reason)
{
    if (QLabel *label = control<QLabel>(QStringLiteral("LinkedAccountLbl")))
        label->setText(Translations::TranslatePhrase(QStringLiteral("Link failed: %1")).arg(reason));
}

void XingView::LinkButtonClick()
{
    if (!m_xing)
        return;
    // Null alone means that linking can start, so the test is isNull() and not isEmpty().
    // m_linking needs no check here, because m_xing exists only when it was found.
    if (const QString refusal = m_linking->LinkRefusal(); !refusal.isNull()) {
        SystemLog::Write(QStringLiteral("Xing: %@"), {refusal});
        showLinkFailure(refusal);
        return;
    }
    startProgress();
    m_xing->startAuth(this, [this](const QString &url, const QString &error) {
        stopProgress();
        // The address decides, not the error: a reply can lack a request token without any
        // connection error, and the fallback text then gives the reason.
        if (url.isNull()) {
            SystemLog::Write(QStringLiteral("Error %@"), {error});
            showLinkFailure(error.isEmpty() ? Translations::TranslatePhrase(QStringLiteral("XING gave no request token")) : error);
            return;
        }
        if (const auto open = Services::current()->openUrl)
            open(QUrl(url));
        // Shown even when the platform offers no openUrl function.
        setPINBoxVisible(true);
    });
}

void XingView::PINOKButtonClick()
{
    if (!m_xing)
        return;
    startProgress();
    setPINBoxVisible(false);
    // A layout without the PIN field still sends the request, with an empty PIN.
    const QLineEdit *pin = control<QLineEdit>(QStringLiteral("PINCodeBox"));
    m_xing->finishAuth(pin ? pin->text() : QString(), this, [this](const QString &error) {
        stopProgress();
        if (!error.isNull()) {
            SystemLog::Write(QStringLiteral("Error %@"), {error});
            showLinkFailure(error);
            return;
        }
        // Stored before the name is asked for, so a failed name request cannot lose the new
        // tokens.
        UpdateStoredToken();
        LoadAccountName();
    });
}

void XingView::PINCancelButtonClick()
{
    // Only hides the box; the session and the stored tokens stay as they are.
    setPINBoxVisible(false);
}

void XingView::UpdateStoredToken()
{
    // A null error from finishAuth() rules out only a connection error, so the tokens may still be
    // empty. Returning here keeps an incomplete pair from replacing the stored one.
    if (!m_xing || m_xing->accessToken().isEmpty() || m_xing->accessTokenSecret().isEmpty())
        return;
    Defaults->Merge(GUID, {{Keys::QelIntegrationToken, m_xing->accessToken()},
                           {Keys::QelIntegrationSecret, m_xing->accessTokenSecret()}});
}

void XingView::LoadAccountName()
{
    if (!m_xing)
        return;
    startProgress();
    m_xing->displayName(this, [this](const std::optional<QString> &name, const QString &errorName,
                                     const QString &errorMessage) {
        stopProgress();
        QLabel *label = control<QLabel>(QStringLiteral("LinkedAccountLbl"));
        if (name) {
            if (label)
                label->setText(*name);
            return;
        }
        // A failed look-up also replaces whatever the label showed before, including an earlier
        // link failure.
        SystemLog::Write(QStringLiteral("%@ %@"), {errorName, errorMessage});
        if (label)
            label->setText(Translations::TranslatePhrase(QStringLiteral("Unknown")));
    });
}

} // namespace Qel
