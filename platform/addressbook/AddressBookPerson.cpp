#include "platform/addressbook/AddressBookPerson.h"

#include <vector>

namespace Qel {

QString AddressBookPerson::SharedLabel(QStringView label)
{
    // Per thread, so that the loaders share nothing; few labels are ever in use, so
    // a short list is searched, and one past its size is not kept.
    constexpr size_t kKept = 64;
    thread_local std::vector<QString> labels;
    for (const QString &known : labels) {
        if (known == label)
            return known;
    }
    QString made = label.toString();
    if (labels.size() < kKept)
        labels.push_back(made);
    return made;
}

} // namespace Qel
