#pragma once

#include "core/views/QelIntegrationViewController.h"

namespace Qel {

// The settings view of one Salesforce instance: name, user name, password and security
// token, with the enable toggle. A save replaces the stored dictionary. Main thread only.
class SalesForceView : public QelIntegrationViewController
{
    Q_OBJECT

public:
    SalesForceView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
    QList<Caption> Captions() const override;
    QStringList SwitchedControls() const override;
};

} // namespace Qel
