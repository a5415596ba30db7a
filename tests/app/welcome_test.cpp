// The welcome page's release check against the local release service over HTTPS: the result on
// the button, the release page, and a window that never waits for the network.
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "quillbox/settings.hpp"
#include "quillboxapp/app_info.hpp"
#include "quillboxapp/welcome_tab.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"
#include "sim/release_service/release_service.hpp"
#include "support/app_test.hpp"

using namespace quillboxapp;
using quillbox::sim::BehaviourTarget;
using quillbox::sim::ReleaseBehaviour;

// Stands in for the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // Each URL the welcome page asked the desktop to open, in the order it asked.
    QList<QUrl> opened;
  public slots:
    // setUrlHandler calls this by its name, "open", through Qt's meta-object system, so it must
    // remain a slot with that name and this signature.
    void open(const QUrl& url) { opened.append(url); }
};

class WelcomeTest : public QObject {
    Q_OBJECT
  private:
    // Each test gets a fresh maker folder, release service and settings scope from init; cleanup
    // tears them down in the reverse order.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<quillbox::sim::ReleaseService> service_;
    std::unique_ptr<quillbox::ScopedSettings> settings_;
    UrlRecorder browser_;

    std::filesystem::path maker() const { return dir_->path().toStdString(); }

    // Publishes an application release with the given tag in the maker folder, which the release
    // service then answers with.
    void release_app(const char* tag) { quillbox::sim::maker::release_app(maker(), tag); }

    static QPushButton* button(WelcomeTab& tab) {
        return tab.findChild<QPushButton*>(QStringLiteral("CheckUpdate"));
    }

    // Sends only a mouse press, with no release; the tests expect the press alone to start a check
    // or open the page.
    static void press(WelcomeTab& tab) { QTest::mousePress(button(tab), Qt::LeftButton); }

  private slots:
    // The service's port is written into the maker's settings before those settings are read, so
    // the check reaches this test's service. An inactivity time-out of 1 second lets a stalled
    // check end quickly as "No connection".
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        quillbox::sim::maker::init(maker());
        service_ = std::make_unique<quillbox::sim::ReleaseService>(maker());
        quillbox::sim::maker::set_service_port(maker(), service_->port());
        auto settings = quillbox::Settings::from_file((maker() / "settings.json").string());
        settings.http_inactivity_timeout_s = 1;
        settings_ = std::make_unique<quillbox::ScopedSettings>(settings);
        // Routes the page's https opens to browser_ in place of the desktop's browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser_, "open");
        browser_.opened.clear();
    }

    // The settings scope ends before the service stops, and the folder the service serves from
    // goes last.
    void cleanup() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        settings_.reset();
        service_.reset();
        dir_.reset();
    }

    // Version 0.1.0 against release v0.2.0: the first press only checks and shows "update
    // available". Each later press opens the releases page and also checks again, as the request
    // count going up by one shows.
    void a_newer_release_is_an_update_and_opens_the_release_page_on_each_later_press() {
        QCOMPARE(application_version(), QStringLiteral("0.1.0"));
        release_app("v0.2.0");
        apptest::FailureRecorder failures;
        WelcomeTab tab(apptest::log_file());
        QCOMPARE(button(tab)->text(), QStringLiteral("Check for update"));
        press(tab);
        QTRY_COMPARE(button(tab)->text(), QStringLiteral("update available"));
        QVERIFY(browser_.opened.isEmpty());

        const auto requests = service_->request_count();
        press(tab);
        QCOMPARE(browser_.opened.size(), 1);
        QCOMPARE(browser_.opened.front().toString(),
                 QString::fromStdString(service_->base_url() + "/Quillbox/quillbox-app2/releases"));
        QTRY_VERIFY(!tab.is_checking());
        QCOMPARE(service_->request_count(), requests + 1);  // and it checked again
        press(tab);
        QTRY_VERIFY(!tab.is_checking());
        QCOMPARE(browser_.opened.size(), 2);
        QCOMPARE(failures.count(), 0);
    }

    // The same version, a release candidate of it, and an older version all count as up to date,
    // and nothing is opened.
    void the_same_or_an_older_release_is_up_to_date() {
        for (const char* tag : {"v0.1.0", "v0.1.0-rc.1", "v0.0.9"}) {
            release_app(tag);
            WelcomeTab tab(apptest::log_file());
            press(tab);
            QTRY_COMPARE(button(tab)->text(), QStringLiteral("App is up to date"));
        }
        QVERIFY(browser_.opened.isEmpty());
    }

    // A server error, a body with no assets and a body that is not JSON each end as "No
    // connection". So does a port with no service after service_ is destroyed. None of them
    // reaches the failure recorder that a dialog would come from.
    void every_failure_is_no_connection_without_a_dialog() {
        release_app("v0.2.0");
        apptest::FailureRecorder failures;
        struct Case {
            ReleaseBehaviour behaviour;
            std::string body;
        };
        for (const auto& c :
             {Case{ReleaseBehaviour::ServerError, {}},
              Case{ReleaseBehaviour::Body, R"({"tag_name": "v0.2.0", "assets": []})"},
              Case{ReleaseBehaviour::Body, "not json"}}) {
            service_->add_behaviour({c.behaviour, BehaviourTarget::Api, 1, c.body, 0});
            WelcomeTab tab(apptest::log_file());
            press(tab);
            QTRY_COMPARE(button(tab)->text(), QStringLiteral("No connection"));
        }
        service_.reset();
        WelcomeTab tab(apptest::log_file());
        press(tab);
        QTRY_COMPARE(button(tab)->text(), QStringLiteral("No connection"));
        QCOMPARE(failures.count(), 0);
    }

    // The stalled service never answers. The timer firing within 500 ms shows the window's event
    // loop keeps running during the check, and the 1-second inactivity limit from init then ends
    // it as "No connection".
    void a_silent_server_never_blocks_the_window() {
        release_app("v0.2.0");
        service_->add_behaviour({ReleaseBehaviour::Stall, BehaviourTarget::Api, 1, {}, 0});
        WelcomeTab tab(apptest::log_file());
        press(tab);
        QVERIFY(tab.is_checking());
        // The window's thread goes on serving its events while the check waits.
        bool ticked = false;
        QTimer::singleShot(20, [&] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 500);
        QVERIFY(tab.is_checking());
        QTRY_COMPARE(button(tab)->text(), QStringLiteral("No connection"));
    }

    // With a 600-second inactivity limit, only closing the page can end the stalled check in time.
    // Destroying the tab must return within 10 seconds.
    void closing_the_page_gives_up_a_check_in_flight() {
        release_app("v0.2.0");
        auto settings = quillbox::Settings::from_file((maker() / "settings.json").string());
        settings.http_inactivity_timeout_s = 600;
        // The old settings scope is ended before the new one is made, so the two never overlap.
        settings_.reset();
        settings_ = std::make_unique<quillbox::ScopedSettings>(settings);
        service_->add_behaviour({ReleaseBehaviour::Stall, BehaviourTarget::Api, 1, {}, 0});
        auto tab = std::make_unique<WelcomeTab>(apptest::log_file());
        press(*tab);
        // Gives the request time to reach the stalled service, so the check is really in flight
        // when the tab is destroyed.
        QTest::qWait(100);
        QElapsedTimer closing;
        closing.start();
        tab.reset();
        QVERIFY2(closing.elapsed() < 10000, "the page waited for the silent server");
    }
};

QUILLBOX_APP_TEST_MAIN(WelcomeTest)
#include "welcome_test.moc"
