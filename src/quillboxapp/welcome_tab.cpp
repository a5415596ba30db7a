#include "quillboxapp/welcome_tab.hpp"

#include <QLabel>
#include <QPushButton>

#include "quillboxapp/app_info.hpp"
#include "quillboxapp/logger.hpp"

namespace quillboxapp {

WelcomeTab::WelcomeTab(QString log_file, QWidget* parent)
    : QWidget(parent), QtUtilsMixIn(this), log_file_(std::move(log_file)) {
    load_ui(QStringLiteral("welcome_tab.ui"), this);
    connect(get_widget<QPushButton>(QStringLiteral("buttonSaveLog")), &QPushButton::pressed, this,
            &WelcomeTab::save_log);
    get_widget<QLabel>(QStringLiteral("VersionNr"))->setText(application_version());
    auto* check = get_widget<QPushButton>(QStringLiteral("CheckUpdate"));
    connect(check, &QPushButton::pressed, this, &WelcomeTab::check_update);
    check->setEnabled(false);
}

void WelcomeTab::check_update() {}

void WelcomeTab::save_log() {
    quillboxapp::save_log(log_file_, this);
}

}  // namespace quillboxapp
