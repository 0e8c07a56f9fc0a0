#pragma once

#include "core/views/QelIntegrationViewController.h"

namespace Qel {

// The settings view of the single OS X Contacts instance: a name field (shown, not
// stored), the folder it reads (shown; the installation configuration chooses it) and
// the enable toggle. A save merges into what is stored and always stores
// the name "OS X Contacts". Main thread only.
class OSXAddressBookViewViewController : public QelIntegrationViewController
{
    Q_OBJECT

public:
    OSXAddressBookViewViewController(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);

protected:
    SaveStyle Style() const override { return SaveStyle::Merge; }
    QList<Caption> Captions() const override;
    void LayoutLoaded() override;
};

} // namespace Qel
