// Forms, icons, the form loader, the error dialog and the log.
#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include "quillbox/errors.hpp"
#include "quillboxapp/error_dialog.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/ui_loader.hpp"
#include "support/app_test.hpp"

using namespace quillboxapp;

namespace {

// Builds a minimal Designer form in memory: a QWidget named Form whose vertical layout holds one
// widget of the given class, named "special", and a QLabel "caption" with the text Hello. The
// class name fills %1, and the UTF-8 bytes are what a QBuffer hands to the loader, so a test can
// swap in a registered class ("Probe") or an unknown one ("Mystery").
QByteArray form_with(const QString& widget_class) {
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Form</class>
<widget class="QWidget" name="Form"><layout class="QVBoxLayout" name="layout">
<item><widget class="%1" name="special"/></item>
<item><widget class="QLabel" name="caption"><property name="text"><string>Hello</string></property></widget></item>
</layout></widget></ui>)")
        .arg(widget_class)
        .toUtf8();
}

// A QLabel subclass the loader only knows through a factory the test registers, so dynamic_cast
// can show which factory built "special".
class Probe : public QLabel {
  public:
    using QLabel::QLabel;
};

}  // namespace

class UiTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row pairs a shipped form file with object names that must exist after it is loaded; a
    // name dropped or renamed in a form fails its row, and the name is the failure message.
    void shipped_forms_provide_their_object_names_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("main window") << QStringLiteral("mainwindow.ui")
                                     << QStringList{"information_frame",
                                                    "status_icon",
                                                    "status",
                                                    "device_info",
                                                    "pin_icon",
                                                    "progress_bar",
                                                    "content",
                                                    "tabs",
                                                    "vertical_navigation",
                                                    "main_logo",
                                                    "btn_home",
                                                    "btn_dial_help",
                                                    "label_insert_Quillbox"};
        QTest::newRow("welcome page") << QStringLiteral("welcome_tab.ui")
                                      << QStringList{"VersionNr", "CheckUpdate", "buttonSaveLog"};
        QTest::newRow("error dialog")
            << QStringLiteral("error_dialog.ui") << QStringList{"buttonBox", "textEditDetails"};
        QTest::newRow("overview")
            << QStringLiteral("overview_tab.ui")
            << QStringList{"qb3_label",           "qb3_path",         "qb3_uuid",
                           "qb3_version",         "qb3_variant",      "status_label",
                           "qb3_status",          "icon_warn_notice", "more_info",
                           "btn_update",          "btn_more_options", "frame_more_options",
                           "btn_update_with_file"};
    }
    // The form is built into a base of the kind that owns it: a QMainWindow for mainwindow.ui, a
    // QDialog for error_dialog.ui, and a plain QWidget for the other two rows.
    void shipped_forms_provide_their_object_names() {
        QFETCH(QString, form);
        QFETCH(QStringList, names);
        // Each form is built into the kind of widget that owns it.
        std::unique_ptr<QWidget> base;
        if (form == QStringLiteral("mainwindow.ui")) {
            base = std::make_unique<QMainWindow>();
        } else if (form == QStringLiteral("error_dialog.ui")) {
            base = std::make_unique<QDialog>();
        } else {
            base = std::make_unique<QWidget>();
        }
        // load_ui must return the very base it was given, which shows the form is built into that
        // instance and not into a new top-level widget.
        QCOMPARE(QtUtilsMixIn::load_ui(form, base.get()), base.get());
        for (const QString& name : names)
            QVERIFY2(base->findChild<QObject*>(name) != nullptr, qPrintable(name));
    }

    // After mainwindow.ui is loaded, the window must have a central widget and a layout named
    // quillboxButtonsLayout.
    void main_window_layout_for_device_buttons() {
        QMainWindow base;
        QtUtilsMixIn::load_ui(QStringLiteral("mainwindow.ui"), &base);
        QVERIFY(base.centralWidget() != nullptr);
        QVERIFY(base.findChild<QLayout*>(QStringLiteral("quillboxButtonsLayout")) != nullptr);
    }

    // Every icon name in the list must load to a non-null pixmap. Asked for 16x16, the pixmap's
    // device-independent size is 16x16 whatever the screen's pixel ratio, since that size is its
    // pixel size divided by the ratio.
    void icons_named_by_the_code_exist() {
        for (const char* name :
             {"quillbox.svg", "info.svg", "warning.svg", "touch.svg", "dialpad.svg",
              "dialpad_off.svg", "right_arrow.svg", "down_arrow.svg", "content_copy.svg",
              "OTP_generate.svg", "edit.svg", "visibility.svg", "visibility_off.svg", "refresh.svg",
              "done.svg", "close.svg", "lock.svg", "lock_open.svg"}) {
            QVERIFY2(!QtUtilsMixIn::get_pixmap(QString::fromLatin1(name)).isNull(), name);
        }
        QCOMPARE(QtUtilsMixIn::get_pixmap(QStringLiteral("info.svg"), QSize(16, 16))
                     .deviceIndependentSize(),
                 QSizeF(16, 16));
    }

    // btn_home gets its icon from the form, so a non-null 24x24 pixmap shows that the form's icon
    // path resolved from the ui folder.
    void icons_in_forms_resolve_relative_to_the_ui_folder() {
        QMainWindow base;
        QtUtilsMixIn::load_ui(QStringLiteral("mainwindow.ui"), &base);
        auto* home = base.findChild<QPushButton*>(QStringLiteral("btn_home"));
        QVERIFY(home != nullptr);
        QVERIFY(!home->icon().pixmap(24, 24).isNull());
    }

    // The factory map ties the class name Probe to a lambda that makes a Probe under the given
    // parent. load_form must return the base itself, "special" must be a Probe, and "caption" must
    // keep the text the form set.
    void loader_builds_into_the_base_instance_with_custom_widgets() {
        QWidget base;
        QByteArray form = form_with(QStringLiteral("Probe"));
        QBuffer buffer(&form);
        buffer.open(QIODevice::ReadOnly);
        UiLoader loader(
            &base, {{QStringLiteral("Probe"), [](QWidget* parent) { return new Probe(parent); }}});
        QCOMPARE(loader.load_form(buffer), &base);
        auto* special = base.findChild<QLabel*>(QStringLiteral("special"));
        QVERIFY(special != nullptr);
        QVERIFY(dynamic_cast<Probe*>(special) != nullptr);
        QCOMPARE(base.findChild<QLabel*>(QStringLiteral("caption"))->text(),
                 QStringLiteral("Hello"));
    }

    // With no factory for Mystery, load_form must throw quillbox::ValueError and name the class in
    // its message. If it returns instead, QFAIL ends the test.
    void loader_refuses_unknown_widget_classes() {
        QWidget base;
        QByteArray form = form_with(QStringLiteral("Mystery"));
        QBuffer buffer(&form);
        buffer.open(QIODevice::ReadOnly);
        UiLoader loader(&base);
        try {
            loader.load_form(buffer);
            QFAIL("an unknown class was accepted");
        } catch (const quillbox::ValueError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("Mystery")));
        }
    }

    // Two lookups of VersionNr must give the same pointer. A name that is not in the form throws
    // quillbox::KeyError rather than returning null.
    void get_widget_finds_and_caches() {
        QWidget base;
        QtUtilsMixIn::load_ui(QStringLiteral("welcome_tab.ui"), &base);
        QtUtilsMixIn utils(&base);
        QLabel* version = utils.get_widget<QLabel>(QStringLiteral("VersionNr"));
        QCOMPARE(utils.get_widget<QLabel>(QStringLiteral("VersionNr")), version);
        QVERIFY_THROWS_EXCEPTION(quillbox::KeyError,
                                 utils.get_widget<QLabel>(QStringLiteral("nothing")));
    }

    // The frame holds one label at least 30 pixels tall. With the button unchecked, collapse folds
    // the frame to a maximum height of 0 and sets a 12x12 icon size. Once the button is checked, a
    // second call opens the frame to its size hint's height.
    void collapse_folds_and_unfolds() {
        QWidget frame;
        auto* layout = new QVBoxLayout(&frame);
        auto* inner = new QLabel(QStringLiteral("inside"), &frame);
        inner->setMinimumHeight(30);
        layout->addWidget(inner);
        QPushButton button;
        button.setCheckable(true);
        QtUtilsMixIn::collapse(&frame, &button);
        QCOMPARE(frame.maximumHeight(), 0);
        QCOMPARE(button.iconSize(), QSize(12, 12));
        button.setChecked(true);
        QtUtilsMixIn::collapse(&frame, &button);
        QCOMPARE(frame.maximumHeight(), frame.sizeHint().height());
    }

    // A constructor that throws, for example when error_dialog.ui cannot be loaded, becomes a test
    // failure with the exception's message. After set_exception, the dialog is expected to be
    // visible, parented to the window and not modal, so the window stays usable.
    void error_dialog_shows_the_failure_without_blocking() {
        QWidget window;
        ErrorDialog* dialog = nullptr;
        try {
            dialog = new ErrorDialog(apptest::log_file(), &window);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        dialog->set_exception(
            QStringLiteral("quillbox::ValueError"), QStringLiteral("bad <b>answer</b>"),
            QStringLiteral("Traceback:\n  quillbox::ValueError: bad <b>answer</b>"));
        QCOMPARE(dialog->parentWidget(), &window);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        // The details pane is plain text, so "<b>" must come out literally instead of being
        // rendered as bold.
        const QString details =
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("textEditDetails"))->toPlainText();
        QVERIFY(details.startsWith(QStringLiteral("Traceback:")));
        QVERIFY(details.endsWith(QStringLiteral("quillbox::ValueError: bad <b>answer</b>")));
        // The save-log button sits in the dialog's button box with ActionRole, next to the box's
        // own buttons.
        auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QCOMPARE(dialog->save_log_button()->text(), QStringLiteral("Save Log File"));
        QCOMPARE(box->buttonRole(dialog->save_log_button()), QDialogButtonBox::ActionRole);
    }

    // log_environment writes the report into the log. The copy target is filled first, so leftover
    // "old content" would show that copy_log appended instead of replacing the file.
    void environment_report_and_log_copy() {
        log_environment();
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.log"));
        QFile existing(copy);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old content that must go");
        existing.close();
        copy_log(apptest::log_file(), copy);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(!text.contains(QStringLiteral("old content")));
        // at carries the previous match forward, so each label is searched only after the one
        // before it. This checks the labels' order as well as their presence.
        int at = 0;
        for (const char* line :
             {"Timestamp: ", "OS: ", "Runtime: Qt ", "quillboxapp version: ", "quillbox version: ",
              "OpenSSL version: ", "OpenSSL ECDSA version: ", "libfido2 version: "}) {
            const int found = static_cast<int>(text.indexOf(QString::fromLatin1(line), at));
            QVERIFY2(found >= 0, line);
            at = found;
        }
        // The copy must equal the whole log, not just contain the report lines.
        QCOMPARE(text, apptest::log_text());
    }
};

QUILLBOX_APP_TEST_MAIN(UiTest)
#include "ui_test.moc"
