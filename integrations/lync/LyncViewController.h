#pragma once

#include "core/views/QelIntegrationViewController.h"

namespace Qel {

// The settings view of the single Lync instance: three check boxes choosing what is
// pushed to Lync (their captions come with the layout), and the enable toggle, which
// leaves the boxes usable. A save merges into what is stored, always with the name
// "Lync" and the toggle's state. Main thread only.
class LyncViewController : public QelIntegrationViewController
{
    Q_OBJECT

public:
    LyncViewController(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);

protected:
    SaveStyle Style() const override { return SaveStyle::Merge; }
    bool HasNameField() const override { return false; }
    QList<Caption> Captions() const override;
};

} // namespace Qel
