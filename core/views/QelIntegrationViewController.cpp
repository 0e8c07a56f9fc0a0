/*
 * Builds a settings form on demand and carries one instance's values between its widgets and the
 * stored settings. The first view() call runs loadView, which goes from layout to labels, then
 * defaults, then stored values, each step overwriting the one before. From then on the widgets
 * hold the edits and Enabled holds the toggle's state; nothing is stored until SaveButtonClick
 * collects both. Widgets are looked up by name on each use, so a control the layout lacks is
 * skipped instead of failing.
 */
#include "core/views/QelIntegrationViewController.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/Translations.h"
#include "core/Values.h"
#include "platform/ModuleLoader.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QUiLoader>
#include <QWidget>

namespace Qel {

namespace {

// Names the kinds of widget that FieldValue and SetFieldValue can handle, and must be extended
// together with them. Null means that the widget is absent or of a kind that cannot be bound to a
// setting.
const char *expectedClass(const QWidget *widget)
{
    if (qobject_cast<const QLineEdit *>(widget))
        return "QLineEdit";
    if (qobject_cast<const QCheckBox *>(widget))
        return "QCheckBox";
    if (qobject_cast<const QComboBox *>(widget))
        return "QComboBox";
    return nullptr;
}

} // namespace

// Builds no widgets: loading calls virtual methods such as LayoutLoaded and Captions, which would
// not reach the concrete view from a base constructor. Services::current() is dereferenced here,
// so the services must be set up before any view is created.
QelIntegrationViewController::QelIntegrationViewController(IntegrationTypeRecord type, QString uuid, bool initial,
                                                           QString bundle)
    : GUID(std::move(uuid))
    , Defaults(std::make_shared<IntegrationSettings>(*Services::current()))
    , Enabled(initial) // a new instance starts enabled
    , InitialLoad(initial)
    , m_type(std::move(type))
    , m_bundle(std::move(bundle))
{
}

QelIntegrationViewController::~QelIntegrationViewController()
{
    // A view with a parent belongs to that parent. If the host has already destroyed it, the
    // QPointer is null and nothing is deleted twice.
    if (m_view && !m_view->parent())
        delete m_view;
}

QString QelIntegrationViewController::LibraryBundle()
{
    return QStringLiteral(":/QelIntegration/layouts");
}

QWidget *QelIntegrationViewController::view()
{
    // Also true after a host window has destroyed the view it owned; the next call then builds a
    // new one from the stored settings.
    if (!m_view)
        loadView();
    return m_view;
}

namespace {

// Aligns `widget` right in whichever of `layout`'s nested layouts holds it.
bool alignRight(QLayout *layout, QWidget *widget)
{
    if (!layout)
        return false;
    // indexOf sees only a layout's direct items, hence the recursion below. There,
    // itemAt(i)->layout() is null for a widget or a spacer, which the null check above turns into
    // "not found".
    if (layout->indexOf(widget) >= 0)
        return layout->setAlignment(widget, Qt::AlignRight | Qt::AlignVCenter);
    for (int i = 0; i < layout->count(); ++i) {
        if (alignRight(layout->itemAt(i)->layout(), widget))
            return true;
    }
    return false;
}

} // namespace

void QelIntegrationViewController::loadLayout()
{
    const QString path = m_bundle + QLatin1Char('/') + m_type.layout + QStringLiteral(".ui");
    QFile file(path);
    QWidget *loaded = nullptr;
    if (file.open(QIODevice::ReadOnly)) {
        QUiLoader loader;
        loaded = loader.load(&file);
    }
    if (!loaded) {
        SystemLog::Write(QStringLiteral("QelIntegration: the settings layout %@ could not be loaded"), {path});
        // An empty widget keeps m_view set. Control lookups then find nothing, the form's controls
        // are logged as missing, and MissingControls does not call loadView again, which would
        // recurse without end.
        loaded = new QWidget;
    }
    // Must come before EnableButton(), which searches m_view.
    m_view = loaded;
    if (QAbstractButton *button = EnableButton()) {
        // With `this` as the context object the connection ends with the controller, so a view
        // that the host keeps longer cannot call into a destroyed object.
        connect(button, &QAbstractButton::clicked, this, [this, button] { EnableButtonClick(button); });
        // The same in every view, whatever cell its layout gives it: its own size, at
        // the right.
        button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
        alignRight(m_view->layout(), button);
    }
}

void QelIntegrationViewController::loadView()
{
    // Sets m_view, on which the remaining steps depend: the hook, the check for missing controls
    // and the field setters all look up controls in it.
    loadLayout();
    LayoutLoaded();
    for (const QString &missing : MissingControls())
        SystemLog::Write(QStringLiteral("QelIntegration: the settings layout %@ lacks the control %@"),
                         {m_type.layout, missing});
    LoadLabelsInLanguage();
    // What a new instance stores, until a stored value replaces it.
    for (const SettingKey &setting : m_type.settings) {
        // A setting without a control has no widget to fill, and one without a valid default
        // leaves the widget as the layout made it.
        if (!setting.control.isEmpty() && setting.defaultValue.isValid())
            SetFieldValue({setting.control, setting.key}, setting.defaultValue);
    }
    // A type that keeps no secret never asks the credential store.
    const std::optional<QVariantMap> stored = Defaults->Read(GUID, !m_type.SecretKeys().isEmpty());
    if (!stored)
        return; // the form keeps its labels and defaults
    // Works key by key: a stored value replaces the default, even when it is an empty text, while
    // a field whose key is not stored keeps what it shows.
    for (const Field &field : AllFields()) {
        const auto it = stored->constFind(field.key);
        if (it != stored->constEnd())
            SetFieldValue(field, *it);
    }
    SetEnabledValue();
}

void QelIntegrationViewController::LoadLabelsInLanguage()
{
    // Both titles are kept as members because EnableButtonClick compares the button's text with
    // Disable to tell which way to switch.
    Enable = Translations::TranslatePhrase(QStringLiteral("Enable"));
    Disable = Translations::TranslatePhrase(QStringLiteral("Disable"));
    if (QAbstractButton *button = EnableButton())
        button->setText(Enable);
    if (QLabel *title = FormTitle())
        title->setText(Translations::TranslatePhrase(m_type.name));
    if (HasNameField()) {
        // Proposes a name made of the translated type name and the word "Integration". loadView
        // puts a stored name over it later; calling this method again on a loaded view would
        // overwrite what the user typed.
        if (QLineEdit *name = IntegrationNameBox())
            name->setText(SystemLog::Format(QStringLiteral("%@ %@"),
                                            {Translations::TranslatePhrase(m_type.name),
                                             Translations::TranslatePhrase(QStringLiteral("Integration"))}));
    }
    if (HasNameLabel()) {
        if (QLabel *label = NameLbl())
            label->setText(Translations::TranslatePhrase(QStringLiteral("Name")));
    }
    for (const Caption &caption : Captions())
        SetText(caption.control, caption.translated ? Translations::TranslatePhrase(caption.phrase) : caption.phrase);
}

void QelIntegrationViewController::SetEnabledValue()
{
    if (InitialLoad)
        return; // a new instance keeps Enabled true
    // Passes false because the enabled flag is no secret, so the credential store need not be
    // asked. Without stored settings, Enabled and the form stay as they are.
    const std::optional<QVariantMap> stored = Defaults->Read(GUID, false);
    if (!stored)
        return;
    const auto it = stored->constFind(Keys::QelIntegrationEnabled);
    // Without the key the instance opens enabled, the state a save will then store.
    Enabled = it == stored->constEnd() ? true : Values::BoolValue(*it);
    // The title names what a click will do, not the present state: an enabled instance shows
    // Disable.
    if (QAbstractButton *button = EnableButton())
        button->setText(Enabled ? Disable : Enable);
    SetFormFields(Enabled);
}

void QelIntegrationViewController::EnableButtonClick(QAbstractButton *sender)
{
    if (!sender)
        return;
    // The button's text decides the direction, so the text, the fields and Enabled have to change
    // together in both branches.
    if (sender->text() == Disable) {
        sender->setText(Enable);
        SetFormFields(false);
        Enabled = false;
    } else {
        sender->setText(Disable);
        SetFormFields(true);
        Enabled = true;
    }
}

// Greys the controls out without clearing them. FieldValue does not look at the enabled state, so
// saving a disabled instance still stores its field values.
void QelIntegrationViewController::SetFormFields(bool enabled)
{
    QStringList names = SwitchedControls();
    if (HasNameField())
        names.prepend(QStringLiteral("IntegrationNameBox"));
    for (const QString &name : std::as_const(names)) {
        if (QWidget *widget = control<QWidget>(name))
            widget->setEnabled(enabled);
    }
}

bool QelIntegrationViewController::SaveButtonClick(QObject *)
{
    view(); // fields show the stored values even if the view was never shown
    QVariantMap settings;
    for (const Field &field : AllFields()) {
        const QVariant value = FieldValue(field);
        // A missing or unsupported control gives an invalid value, and its key is left out: a
        // merge then keeps the stored value, a replacing save drops it. An empty text is valid and
        // is stored.
        if (value.isValid())
            settings.insert(field.key, value);
    }
    // A single-instance type's instance is named after its type, whatever a field says.
    if (!m_type.multipleInstances)
        settings.insert(Keys::QelIntegrationName, m_type.name);
    settings.insert(Keys::QelIntegrationEnabled, Enabled);
    // A merge is made against what is stored at the moment of the save, so keys
    // another writer stored since the view was loaded are kept.
    m_lastSaveStatus = Style() == SaveStyle::Merge ? Defaults->Merge(GUID, settings) : Defaults->Write(GUID, settings);
    // Any status but Saved gives false; lastSaveStatus() tells the caller which one it was.
    return m_lastSaveStatus == IntegrationSettings::WriteStatus::Saved;
}

// Nothing to undo in storage, since edits live only in the widgets. They are not reset either, so
// a view shown again still has them.
bool QelIntegrationViewController::CancelButtonClick(QObject *)
{
    return true;
}

bool QelIntegrationViewController::DeleteButtonClick(QObject *)
{
    // Touches storage only: the view, Enabled and the last save status keep their values.
    return Defaults->Remove(GUID);
}

bool QelIntegrationViewController::Close()
{
    return true;
}

QAbstractButton *QelIntegrationViewController::EnableButton() const
{
    return control<QAbstractButton>(QStringLiteral("EnableButton"));
}

QLabel *QelIntegrationViewController::FormTitle() const
{
    return control<QLabel>(QStringLiteral("FormTitle"));
}

QLineEdit *QelIntegrationViewController::IntegrationNameBox() const
{
    return control<QLineEdit>(QStringLiteral("IntegrationNameBox"));
}

QLabel *QelIntegrationViewController::NameLbl() const
{
    return control<QLabel>(QStringLiteral("NameLbl"));
}

QList<QelIntegrationViewController::Field> QelIntegrationViewController::AllFields() const
{
    QList<Field> fields;
    if (HasNameField())
        fields.append({QStringLiteral("IntegrationNameBox"), Keys::QelIntegrationName});
    fields.append(Fields());
    return fields;
}

QVariant QelIntegrationViewController::FieldValue(const Field &field) const
{
    QWidget *widget = control<QWidget>(field.control);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *check = qobject_cast<QCheckBox *>(widget))
        return check->checkState() != Qt::Unchecked; // a partly ticked box counts as ticked
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    return {};
}

// A combo box that is not editable takes a text only if it is among its items, so a view must fill
// its list in LayoutLoaded, before defaults and stored values arrive.
void QelIntegrationViewController::SetFieldValue(const Field &field, const QVariant &value)
{
    QWidget *widget = control<QWidget>(field.control);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        edit->setText(value.toString());
    else if (auto *check = qobject_cast<QCheckBox *>(widget))
        check->setChecked(value.toInt() != 0); // the integer value, as the integrations read it: "yes" is no tick
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        combo->setCurrentText(value.toString());
}

// Tries both kinds because a QLabel is no QAbstractButton; check boxes are covered by the latter.
// Any other control is left alone.
void QelIntegrationViewController::SetText(const QString &controlName, const QString &text)
{
    QWidget *widget = control<QWidget>(controlName);
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setText(text);
}

QList<QelIntegrationViewController::Field> QelIntegrationViewController::Fields() const
{
    QList<Field> fields;
    for (const SettingKey &setting : m_type.settings) {
        // Keys without a control are left out, so the form neither shows nor collects them; a
        // merging save leaves their stored values in place.
        if (!setting.control.isEmpty())
            fields.append({setting.control, setting.key});
    }
    return fields;
}

QStringList QelIntegrationViewController::MissingControls()
{
    if (!m_view)
        loadView();
    QStringList missing;
    const auto need = [&](const QString &name, bool present, const char *kind) {
        // Gives entries such as "NameLbl (QLabel)". Passing both texts to one arg() call fills the
        // markers in a single pass, so a "%2" within a name is not replaced.
        if (!present)
            missing.append(QStringLiteral("%1 (%2)").arg(name, QLatin1String(kind)));
    };
    need(QStringLiteral("EnableButton"), EnableButton() != nullptr, "QAbstractButton");
    need(QStringLiteral("FormTitle"), FormTitle() != nullptr, "QLabel");
    if (HasNameField())
        need(QStringLiteral("IntegrationNameBox"), IntegrationNameBox() != nullptr, "QLineEdit");
    if (HasNameLabel())
        need(QStringLiteral("NameLbl"), NameLbl() != nullptr, "QLabel");
    // Uses Fields() and not AllFields(), because the name field was checked above and must be a
    // QLineEdit, not just any bindable kind.
    for (const Field &field : Fields())
        need(field.control, expectedClass(control<QWidget>(field.control)) != nullptr, "QLineEdit, QCheckBox or QComboBox");
    for (const Caption &caption : Captions()) {
        QWidget *widget = control<QWidget>(caption.control);
        need(caption.control, qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget),
             "QLabel or QAbstractButton");
    }
    for (const QString &name : SwitchedControls())
        need(name, control<QWidget>(name) != nullptr, "QWidget");
    return missing;
}

QObject *QelIntegrationViewController::typeModule() const
{
    // The lookup goes by the record's untranslated type name. A null result is fine for
    // typeService, as qobject_cast passes null through.
    return ModuleLoader::Shared().moduleOfType(m_type.name);
}

} // namespace Qel
