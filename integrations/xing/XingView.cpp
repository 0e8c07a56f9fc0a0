#include "integrations/xing/XingView.h"

#include "integrations/xing/XingIntegration.h"

#include "core/Translations.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "integrations/xing/Xing.h"
#include "integrations/xing/XingAppKey.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace Qel {

XingView::XingView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(XingIntegration::Record(), uuid, initialLoad)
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
    m_xing = std::make_unique<Xing>(XingAppKey::appKey(), XingAppKey::appSecret());
    if (const std::optional<QVariantMap> stored = Defaults->Read(GUID)) {
        const bool both = stored->contains(Keys::QelIntegrationToken) && stored->contains(Keys::QelIntegrationSecret);
        m_xing->accessToken = both ? stored->value(Keys::QelIntegrationToken).toString() : QLatin1String("");
        m_xing->accessTokenSecret = both ? stored->value(Keys::QelIntegrationSecret).toString() : QLatin1String("");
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
    if (!XingAppKey::Configured()) {
        showLinkFailure(QStringLiteral("no XING application key is configured ([xing] consumerKey and consumerSecret)"));
        return;
    }
    if (!Xing::ApiBaseUsable()) {
        showLinkFailure(Xing::ApiBaseRefusal());
        return;
    }
    startProgress();
    m_xing->startAuth(this, [this](const QString &url, const QString &error) {
        stopProgress();
        if (url.isNull()) {
            SystemLog::Write(QStringLiteral("Error %@"), {error});
            showLinkFailure(error.isEmpty() ? Translations::TranslatePhrase(QStringLiteral("XING gave no request token")) : error);
            return;
        }
        if (const auto open = Services::current()->openUrl)
            open(QUrl(url));
        setPINBoxVisible(true);
    });
}

void XingView::PINOKButtonClick()
{
    if (!m_xing)
        return;
    startProgress();
    setPINBoxVisible(false);
    const QLineEdit *pin = control<QLineEdit>(QStringLiteral("PINCodeBox"));
    m_xing->finishAuth(pin ? pin->text() : QString(), this, [this](const QString &error) {
        stopProgress();
        if (!error.isNull()) {
            SystemLog::Write(QStringLiteral("Error %@"), {error});
            showLinkFailure(error);
            return;
        }
        UpdateStoredToken();
        LoadAccountName();
    });
}

void XingView::PINCancelButtonClick()
{
    setPINBoxVisible(false);
}

void XingView::UpdateStoredToken()
{
    if (!m_xing || m_xing->accessToken.isEmpty() || m_xing->accessTokenSecret.isEmpty())
        return;
    Defaults->Merge(GUID, {{Keys::QelIntegrationToken, m_xing->accessToken},
                           {Keys::QelIntegrationSecret, m_xing->accessTokenSecret}});
}

void XingView::LoadAccountName()
{
    if (!m_xing)
        return;
    startProgress();
    m_xing->userDetailsAsync(QString(), {QStringLiteral("display_name")}, this,
                             [this](const std::optional<QVariantMap> &details, const std::optional<XingError> &error) {
                                 stopProgress();
                                 QLabel *label = control<QLabel>(QStringLiteral("LinkedAccountLbl"));
                                 if (const auto name = Xing::SingleDisplayName(details)) {
                                     if (label)
                                         label->setText(*name);
                                     return;
                                 }
                                 SystemLog::Write(QStringLiteral("%@ %@"), {error ? error->errorName : QString(),
                                                                            error ? error->errorMessage : QString()});
                                 if (label)
                                     label->setText(Translations::TranslatePhrase(QStringLiteral("Unknown")));
                             });
}

} // namespace Qel
