// Every type's settings window as the user sees it, in English and German: its rows
// share one margin, the button that turns it off looks the same in every window, the
// title does not say the type twice, and the address book's folder is shown whole in a
// label that does not look editable. QEL_VIEW_SHOTS=DIR saves each window's picture
// in DIR, to look at (never in the tree).

#include "host/window/SettingsWindow.h"

#include "core/Translations.h"
#include "core/views/QelIntegrationViewController.h"
#include "integrations/BuiltInIntegrations.h"
#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "platform/addressbook/AddressBook.h"
#include "tests/support/TestServices.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qel;

class TestSettingsWindowLayouts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;

    // The left edge of `widget` in `window`'s coordinates.
    static int leftIn(const QWidget *widget, const QWidget *window) { return widget->mapTo(window, QPoint(0, 0)).x(); }

private slots:
    void init() { m_profile = std::make_unique<QelTest::TestServices>(); }
    void cleanup()
    {
        Translations::SetLanguage(QString());
        m_profile.reset();
    }

    void everyWindowKeepsOneMarginAndOneButtonStyle_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("language");
        for (const auto &type : AllLibraryIntegrations()) {
            const QString name = type.make()->TypeIntegrationName();
            for (const QString &language : {QStringLiteral("en"), QStringLiteral("de")})
                QTest::newRow(qPrintable(name + ", " + language)) << name << language;
        }
    }
    void everyWindowKeepsOneMarginAndOneButtonStyle()
    {
        QFETCH(QString, type);
        QFETCH(QString, language);
        Translations::SetLanguage(language == "en" ? QString() : language);
        std::unique_ptr<QelIntegrationViewController> view;
        for (const auto &known : AllLibraryIntegrations()) {
            auto integration = known.make();
            if (integration->TypeIntegrationName() == type)
                view = integration->GetSettingsView(QStringLiteral("g-window"), false);
        }
        QVERIFY(view);
        Host::SettingsWindow window(std::move(view), QStringLiteral("g-window"), Host::SettingsWindowTitle(type, type));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window) || window.isVisible());
        QCoreApplication::processEvents();
        if (const QByteArray shots = qgetenv("QEL_VIEW_SHOTS"); !shots.isEmpty()) {
            const QString file = QDir(QString::fromLocal8Bit(shots)).filePath(QString(type).replace(' ', '_') + '-' + language + ".png");
            QVERIFY(window.grab().save(file));
        }

        QCOMPARE(window.windowTitle(), Translations::TranslatePhrase(type));
        QCOMPARE(Host::SettingsWindowTitle(QStringLiteral("CRM at work"), type),
                 QStringLiteral("CRM at work — ") + Translations::TranslatePhrase(type));

        // The title, the form's rows and the on/off line start at one margin.
        const auto *title = window.findChild<QLabel *>(QStringLiteral("FormTitle"));
        const auto *state = window.findChild<QLabel *>(QStringLiteral("StateLbl"));
        QVERIFY(title && state);
        QCOMPARE(leftIn(state, &window), leftIn(title, &window));
        if (const auto *name = window.findChild<QLabel *>(QStringLiteral("NameLbl")))
            QCOMPARE(leftIn(name, &window), leftIn(title, &window));

        // Turning it off is one button of its own size at the right, as in every window.
        QAbstractButton *toggle = window.controller()->EnableButton();
        QVERIFY(toggle);
        QVERIFY2(toggle->width() <= toggle->sizeHint().width() + 2,
                 qPrintable(QStringLiteral("%1 px wide for %2").arg(toggle->width()).arg(toggle->sizeHint().width())));
        QVERIFY(leftIn(toggle, &window) + toggle->width() > window.width() / 2);

        if (type == QLatin1String("OS X Contacts")) {
            // The folder in a label, whole where it fits (else its middle left out), with
            // its full text as a tooltip.
            QVERIFY(!window.findChild<QLineEdit *>(QStringLiteral("FolderBox")));
            const QString deep = QString(40, 'x') + '/' + QString(40, 'y') + '/' + QString(40, 'z');
            // Shown only: neither folder need exist.
            for (const QString &directory : {QStringLiteral("/srv/book"), m_profile->dir.filePath(deep + "/addressbook")}) {
                Services::current()->addressBook->setDirectory(directory);
                OSXAddressBookIntegration integration;
                const std::unique_ptr<QelIntegrationViewController> folderView = integration.GetSettingsView("g-folder", false);
                const auto *folder = folderView->view()->findChild<QLabel *>(QStringLiteral("FolderBox"));
                QVERIFY(folder);
                QCOMPARE(folder->toolTip(), directory);
                if (directory.size() < 20) {
                    QCOMPARE(folder->text(), directory);
                } else {
                    QVERIFY2(folder->text().contains(QChar(0x2026)) && folder->text().endsWith("/addressbook")
                                 && folder->text().startsWith(directory.left(4)),
                             qPrintable(folder->text()));
                }
            }
        }
    }
};

QTEST_MAIN(TestSettingsWindowLayouts)
#include "test_SettingsWindowLayouts.moc"
