#pragma once
// The Passwords tab on its own against one virtual key: the widgets by object name, the busy
// state of its worker, and the status messages it posts.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <memory>

#include "quillboxapp/secrets_tab/secrets_tab.hpp"
#include "support/secrets_fixture.hpp"

namespace secretstest {

class TabRig : public QObject {
    Q_OBJECT
  public:
    // Shows the tab for the key of `secrets` (the applet's options) and waits for its first list.
    explicit TabRig(const nlohmann::json& secrets = nlohmann::json::object());
    ~TabRig() override;

    template <class T>
    T* widget(const char* name) const {
        return tab->findChild<T*>(QString::fromLatin1(name));
    }
    QListWidget* list() const { return widget<QListWidget>("secrets_list"); }
    QLineEdit* field(const char* name) const { return widget<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }
    QCheckBox* box(const char* name) const { return widget<QCheckBox>(name); }
    QComboBox* selector() const { return widget<QComboBox>("select_algorithm"); }
    QAction* action(quillboxapp::SecretsTab::FieldAction which) const { return tab->action(which); }

    // The texts of the list's entries, in their order.
    QStringList names() const;
    // Presses a push button (the tab acts on press).
    void press(const char* name) const;
    // Waits until the worker has started a job since the last wait and none runs any more.
    bool settle(int timeout_ms = 5000);
    // Clicks the entry `name` and waits for it to be shown.
    bool open(const QString& name);
    // Whether the details panel is open.
    bool details_open() const;

    SimKey key;
    TestClock clock;
    std::unique_ptr<quillboxapp::SecretsTab> tab;
    std::unique_ptr<StatusRecorder> status;
    int busy = 0;
    int started = 0;

  private:
    int seen_ = 0;
};

}  // namespace secretstest
