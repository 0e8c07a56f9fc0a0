#pragma once

#include "core/views/QelIntegrationViewController.h"
#include "integrations/xing/XingLinking.h"

#include <memory>

namespace Qel {

// The settings view of one XING instance: its name, the enable toggle, and the linking
// of a XING account by OAuth with a PIN: Link opens XING's authorisation page, the user
// types the PIN XING shows, and the tokens are stored at once (before and independent of
// Save); the linked account's name is shown. Saving merges the name and the flag into
// what is stored, so the tokens stay. Main thread only; requests run while the view
// waits, the progress indicator showing. The linking is the XING module's, through the
// loader.
class XingView : public QelIntegrationViewController
{
    Q_OBJECT

public:
    XingView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);
    ~XingView() override;

    void LinkButtonClick();
    void PINOKButtonClick();
    void PINCancelButtonClick();
    void LoadAccountName();
    void UpdateStoredToken();
    void SetFormFields(bool enabled) override;

    // Requests still outstanding (the progress indicator runs while there are any).
    int pending() const { return m_pending; }

protected:
    SaveStyle Style() const override { return SaveStyle::Merge; }
    QList<Caption> Captions() const override;
    QStringList SwitchedControls() const override { return {QStringLiteral("LinkButton")}; }
    void LayoutLoaded() override;

private:
    void startProgress();
    void stopProgress();
    void setPINBoxVisible(bool visible);
    // A Link that failed says why where the account's name would stand.
    void showLinkFailure(const QString &reason);

    XingLinking *m_linking = nullptr;
    std::unique_ptr<XingLinking::Session> m_xing;
    int m_pending = 0;
};

} // namespace Qel
