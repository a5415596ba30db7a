/*
 * Runs the page shown with no key selected: it loads its form, shows the version, saves the log,
 * and checks for a newer application release on a ReleaseCheckThread owned by the page.
 * check_update starts a request unless one is in flight. The thread's answer sets the button text
 * and clears checking_, after which check_finished is emitted. Once a newer release is known, each
 * press opens the release page and also starts a fresh check.
 */
#include "quillboxapp/welcome_tab.hpp"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "quillbox/settings.hpp"
#include "quillbox/updates/repository.hpp"
#include "quillbox/version.hpp"
#include "quillboxapp/app_info.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/release_check.hpp"

namespace quillboxapp {

WelcomeTab::WelcomeTab(QString log_file, QWidget* parent)
    : QWidget(parent), QtUtilsMixIn(this), log_file_(std::move(log_file)) {
    load_ui(QStringLiteral("welcome_tab.ui"), this);
    connect(get_widget<QPushButton>(QStringLiteral("buttonSaveLog")), &QPushButton::pressed, this,
            &WelcomeTab::save_log);
    get_widget<QLabel>(QStringLiteral("VersionNr"))->setText(application_version());
    check_button_ = get_widget<QPushButton>(QStringLiteral("CheckUpdate"));
    connect(check_button_, &QPushButton::pressed, this, &WelcomeTab::check_update);

    check_ = new ReleaseCheckThread(QStringLiteral("app release check"), this);
    connect(check_, &ReleaseCheckThread::latest_found, this, &WelcomeTab::on_latest_found);
    connect(check_, &ReleaseCheckThread::failed, this, &WelcomeTab::on_check_failed);
}

// The check's thread ends with its object, a child of this page.
WelcomeTab::~WelcomeTab() = default;

void WelcomeTab::check_update() {
    // Opening the page does not return early: a new check still starts below unless one is
    // running.
    if (update_available_)
        QDesktopServices::openUrl(
            QUrl(QString::fromStdString(quillbox::settings().app_release_page_url)));
    if (checking_)
        return;
    checking_ = true;
    // The request's key is 0; on_latest_found does not read the key it gets back.
    check_->request(QString::fromLatin1(quillbox::updates::APP_REPOSITORY_NAME), 0);
}

void WelcomeTab::on_latest_found(int, const QString& tag) {
    checking_ = false;
    // Both versions are complete, so pre-release parts count: v1.2.3-rc.1 is older than 1.2.3.
    // A version text that does not parse is a fault of the build, left to the error dialog.
    const auto latest = quillbox::Version::from_str(tag.mid(1).toStdString());
    const auto current = quillbox::Version::from_str(application_version().toStdString());
    // Only a strictly newer release counts; an equal or older one leaves "App is up to date".
    update_available_ = current < latest;
    check_button_->setText(update_available_ ? QStringLiteral("update available")
                                             : QStringLiteral("App is up to date"));
    emit check_finished();
}

void WelcomeTab::on_check_failed() {
    // checking_ is cleared on failure too, so the next press tries again.
    checking_ = false;
    check_button_->setText(QStringLiteral("No connection"));
    emit check_finished();
}

void WelcomeTab::save_log() {
    quillboxapp::save_log(log_file_, this);
}

}  // namespace quillboxapp
