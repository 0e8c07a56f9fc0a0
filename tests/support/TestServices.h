#pragma once

// A fresh profile for one test: a temporary preferences file and, unless the test
// wants the real Secret Service, an in-memory credential store, installed as the
// current Services for as long as the fixture lives.

#include "platform/MemoryCredentialStore.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace QelTest {

class TestServices
{
public:
    enum Credentials { InMemory, SecretService };

    explicit TestServices(Credentials credentials = InMemory, Qel::InstallationConfig config = {})
        : secrets(credentials == InMemory ? std::make_shared<Qel::MemoryCredentialStore>() : nullptr)
        , services(Qel::Services::make(dir.filePath(QStringLiteral("preferences.json")), std::move(config), secrets))
    {
        // Nothing a test pops reaches the desktop; what would have opened is kept.
        services->openUrl = [urls = openedUrls](const QUrl &url) {
            urls->append(url);
            return true;
        };
        Qel::Services::setCurrent(services);
    }
    ~TestServices() { Qel::Services::setCurrent(nullptr); }
    TestServices(const TestServices &) = delete;
    TestServices &operator=(const TestServices &) = delete;

    Qel::PreferencesStore &preferences() const { return *services->preferences; }
    // The URLs handed to the URL opener, in order (pop runs on the caller's thread).
    QList<QUrl> opened() const { return *openedUrls; }

    QTemporaryDir dir;
    const std::shared_ptr<QList<QUrl>> openedUrls = std::make_shared<QList<QUrl>>();
    const std::shared_ptr<Qel::MemoryCredentialStore> secrets; // null with the Secret Service
    const std::shared_ptr<Qel::Services> services;
};

} // namespace QelTest
