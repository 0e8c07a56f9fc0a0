#pragma once

#include "core/views/QelIntegrationViewController.h"

namespace Qel {

// The settings view of one SugarCRM instance: name, user name, password and the base URL
// of the installation, with the enable toggle. A save replaces the whole stored
// dictionary with the form's keys, as typed.
class SugarCRMView : public QelIntegrationViewController
{
    Q_OBJECT

public:
    SugarCRMView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
    QList<Caption> Captions() const override;
    QStringList SwitchedControls() const override;
};

} // namespace Qel
