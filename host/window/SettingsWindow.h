#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;

namespace Qel {

class QelIntegrationViewController;

namespace Host {

// The window's title for instance `name` of `type`: the type alone where the instance
// has no name of its own (or is named as its type), "name — type" otherwise.
QString SettingsWindowTitle(const QString &name, const QString &type);

// The host's settings window for one instance: the type's settings view with Save,
// Cancel and Delete. Save and Cancel close it through the view's operations; Delete
// removes the instance's settings through the view and its entry from the instance
// list, and closes it with the result Deleted.
class SettingsWindow : public QDialog
{
    Q_OBJECT

public:
    enum { Deleted = 2 };

    SettingsWindow(std::unique_ptr<QelIntegrationViewController> controller, QString guid, QString title,
                   QWidget *parent = nullptr);
    ~SettingsWindow() override;

    QelIntegrationViewController *controller() const { return m_controller.get(); }

    // Asks the user whether to delete; the default is a modal question, tests give their
    // own answer.
    using Confirm = std::function<bool(QWidget *window, const QString &question)>;
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

public slots:
    void save();
    void cancel();
    void remove();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<QelIntegrationViewController> m_controller;
    QString m_guid;
    QLabel *m_status = nullptr; // why the last Save or Delete failed
    QLabel *m_state = nullptr;  // whether the instance is on or off
    Confirm m_confirm;

    void showState();
};

} // namespace Host
} // namespace Qel
