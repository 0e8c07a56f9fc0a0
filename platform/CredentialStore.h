#pragma once

#include <QString>
#include <QtPlugin>

#include <memory>

namespace Qel {

// What a look-up found. `value` is set only when `status` is Found.
struct CredentialLookup
{
    enum Status { Found, Absent, Unavailable };
    Status status = Absent;
    QString value;
};

// The protected store of an instance's secrets, each filed under the instance GUID and
// the settings key it belongs to. Calls are synchronous and safe from any thread.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The secret; Absent when none is stored, Unavailable when the store cannot be
    // reached or refused (callers treat both as "no secret").
    virtual CredentialLookup read(const QString &guid, const QString &key) = 0;
    // False when the store cannot be reached or refused; nothing is then stored.
    virtual bool write(const QString &guid, const QString &key, const QString &value) = 0;
    // True when no such secret is left afterwards (also when there was none).
    virtual bool remove(const QString &guid, const QString &key) = 0;
};

// What a module that provides "credentials" answers: the process's credential store.
class CredentialStoreModule
{
public:
    virtual ~CredentialStoreModule() = default;
    virtual std::shared_ptr<CredentialStore> MakeCredentialStore() = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::CredentialStoreModule, "org.qelintegration.CredentialStoreModule/1")
