#pragma once

#include "core/IntegrationSettings.h"
#include "core/IntegrationTypeRecord.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QLineEdit;


namespace Qel {

// The base of every integration's settings view: it owns one view built from a Qt
// Designer layout named after the concrete class, edits one instance's settings, and
// writes them only on Save (or removes them on Delete). Main thread only.
//
// The shared life cycle lives here: loading the layout and its labels, filling the
// fields from the stored settings, the enable/disable toggle, and the two save styles.
// The fields come from the type's record (each settings key bound to a control); a
// concrete view declares only its save style, captions and the controls its toggle
// switches. Controls are found by object name in the layout.
class QelIntegrationViewController : public QObject
{
    Q_OBJECT

public:
    enum class SaveStyle {
        Replace, // the view's keys replace whatever was stored
        Merge,   // the view's keys are written over a copy of what was stored
    };

    // A control bound to a settings key: a QLineEdit (its text), a QCheckBox (a
    // boolean) or a QComboBox (its current text).
    struct Field
    {
        QString control;
        QString key;
    };
    // A label or button caption: a phrase shown through Translations, or as it stands.
    struct Caption
    {
        QString control;
        QString phrase;
        bool translated = true;
    };

    // `type`: the record of the view's type (its layout, name and settings); `uuid`: the
    // instance GUID; `initial`: true while the instance is being created, which starts
    // it enabled; `bundle`: the resource folder holding `<layout>.ui`.
    QelIntegrationViewController(IntegrationTypeRecord type, QString uuid, bool initial,
                                 QString bundle = LibraryBundle());
    ~QelIntegrationViewController() override;

    static QString LibraryBundle();
    // What the last Save stored; Saved before any.
    IntegrationSettings::WriteStatus lastSaveStatus() const { return m_lastSaveStatus; }
    // The name of the layout the view is built from.
    QString nibName() const { return m_type.layout; }

    // The view, loaded on first call. The host may put it into its own window, which
    // then owns it.
    // Virtual, so a host reaches the views module's views through the core alone.
    virtual QWidget *view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    // The host's buttons. Save and Delete answer whether the settings reached the
    // preferences (and, for Save, every secret the credential store); the others true.
    virtual bool SaveButtonClick(QObject *sender = nullptr);
    virtual bool CancelButtonClick(QObject *sender = nullptr);
    virtual bool DeleteButtonClick(QObject *sender = nullptr);
    virtual bool Close();

    // The shared pattern.
    virtual void loadView();
    virtual void LoadLabelsInLanguage();
    void SetEnabledValue();
    void EnableButtonClick(QAbstractButton *sender);
    virtual void SetFormFields(bool enabled);

    // Controls by name; null when the layout has no such control of that kind.
    template<typename T>
    T *control(const QString &name) const
    {
        return m_view ? m_view->findChild<T *>(name) : nullptr;
    }
    QAbstractButton *EnableButton() const;
    QLabel *FormTitle() const;
    QLineEdit *IntegrationNameBox() const;
    QLabel *NameLbl() const;

    // The record of the view's type.
    const IntegrationTypeRecord &type() const { return m_type; }

    // Every control this view declares that its layout lacks or has of another kind,
    // as "Name (ExpectedClass)". Loads the view.
    QStringList MissingControls();

    // The instance whose settings the view edits.
    const QString GUID;
    // Where the settings are read and written.
    const std::shared_ptr<IntegrationSettings> Defaults;
    // What a save stores under QelIntegrationEnabled.
    bool Enabled = false;
    // True while the instance is being created and has no stored settings yet.
    const bool InitialLoad;
    // The translated button titles.
    QString Enable;
    QString Disable;

protected:
    virtual SaveStyle Style() const = 0;
    // Views of single-instance presence types have no name field and no name label.
    virtual bool HasNameField() const { return true; }
    virtual bool HasNameLabel() const { return HasNameField(); }
    // The bound controls besides the name field: the record's keys that have a control.
    QList<Field> Fields() const;
    // The view's own captions besides the title and the name label.
    virtual QList<Caption> Captions() const { return {}; }
    // Controls the toggle enables and disables together with the name field.
    virtual QStringList SwitchedControls() const { return {}; }
    // Called once the layout is loaded, before the labels and the stored values go in
    // (a view fills its lists here, so that a stored choice finds its item).
    virtual void LayoutLoaded() {}

    // The name field (when there is one) and Fields().
    QList<Field> AllFields() const;
    QVariant FieldValue(const Field &field) const;
    void SetFieldValue(const Field &field, const QVariant &value);
    void SetText(const QString &controlName, const QString &text);

    // What the type's module offers its view beyond the record (linking an account,
    // browsing data sources ...), as the interface `Service`: reached through the module
    // loader, so the views module links no type module. Null when the module offers none.
    template<class Service>
    Service *typeService() const
    {
        return qobject_cast<Service *>(typeModule());
    }
    QObject *typeModule() const;

private:
    void loadLayout();

    const IntegrationTypeRecord m_type;
    const QString m_bundle;
    QPointer<QWidget> m_view;
    IntegrationSettings::WriteStatus m_lastSaveStatus = IntegrationSettings::WriteStatus::Saved;
};

} // namespace Qel
