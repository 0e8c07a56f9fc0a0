#pragma once

#include "core/views/QelIntegrationViewController.h"

namespace Qel {

// The settings view of one SysAid instance: name, user name, password, account ID and
// the server address, with the enable toggle. A save replaces the whole stored
// dictionary with the form's keys, as typed. Main thread only.
class SysAidView : public QelIntegrationViewController
{
    Q_OBJECT

public:
    SysAidView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
    QList<Caption> Captions() const override;
    QStringList SwitchedControls() const override;
};

} // namespace Qel
