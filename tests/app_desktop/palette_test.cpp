// The window in the desktop's dark palette and back in its light one, while it is open: the
// device column, the texts with colours of their own and the icons drawn in the interface's ink
// follow the palette, so that nothing is dark on dark, and every text with a colour of its own
// keeps a contrast of 4.5:1 to what it is drawn on.
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include "quillboxapp/gui.hpp"
#include "quillboxapp/palette_look.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"

using namespace quillboxapp;

namespace {

// A dark palette as a desktop's platform theme hands it to Qt.
QPalette dark_palette() {
    QPalette palette(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
    return palette;
}

// The mean lightness of the opaque pixels of a button's icon as the button draws it.
int icon_lightness(QPushButton* button) {
    const QImage image = button->icon().pixmap(QSize(24, 24)).toImage();
    long sum = 0;
    long count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200) {
                sum += pixel.lightness();
                ++count;
            }
        }
    }
    return count == 0 ? -1 : static_cast<int>(sum / count);
}

int text_lightness(QWidget* widget) {
    return widget->palette().color(QPalette::WindowText).lightness();
}

}  // namespace

class PaletteTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void the_window_follows_a_change_to_dark_and_back() {
        apptest::FakeMachine machine;
        quillbox::platform::ScopedPlatform platform(machine.platform());
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file(), machine.lister());
        auto* column = gui->findChild<QWidget*>(QStringLiteral("vertical_navigation"));
        auto* help = gui->findChild<QPushButton*>(QStringLiteral("btn_dial_help"));
        auto* device_label = gui->findChild<QLabel*>(QStringLiteral("device_info"));
        auto* dialog = new PinDialog(PinDialog::Mode::Choose, 0, gui);
        const auto background = [&] {
            return column->palette().color(column->backgroundRole()).lightness();
        };

        QVERIFY(!is_dark(QApplication::palette()));
        QVERIFY(column->autoFillBackground());
        const int light_column = background();
        QVERIFY(light_column > 180);
        QVERIFY(icon_lightness(help) < 110);
        QVERIFY(text_lightness(device_label) < 110);
        QVERIFY(text_lightness(dialog->message()) < 110);

        QApplication::setPalette(dark_palette());
        QVERIFY(is_dark(QApplication::palette()));
        // The desktop's change reaches the window through its event loop.
        QTRY_VERIFY(background() < 110);
        QVERIFY(icon_lightness(help) > 180);
        QVERIFY(text_lightness(device_label) > 150);
        QVERIFY(text_lightness(dialog->message()) > 150);  // a light red on dark

        QApplication::setPalette(QApplication::style()->standardPalette());
        QTRY_COMPARE(background(), light_column);
        QVERIFY(icon_lightness(help) < 110);
        QVERIFY(text_lightness(dialog->message()) < 110);
        delete gui.data();
    }

    // Every text with a colour of its own (hints, warnings, errors, the progress bar's), in the
    // window, its tabs and its dialogs, against the background it is drawn on: the window's, the
    // device column's, a field's or a bar's groove.
    void texts_keep_their_contrast_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void texts_keep_their_contrast() {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
        apptest::FakeMachine machine;
        quillbox::platform::ScopedPlatform platform(machine.platform());
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file(), machine.lister());
        for (int index : {GUI::OVERVIEW_TAB, GUI::PASSWORDS_TAB, GUI::SETTINGS_TAB})
            gui->view(index);
        auto* dialog = new PinDialog(PinDialog::Mode::Choose, 0, gui);
        QStringList faults;
        int checked = 0;
        for (QWidget* root : {static_cast<QWidget*>(gui), static_cast<QWidget*>(dialog)}) {
            for (QWidget* widget : root->findChildren<QWidget*>()) {
                if (!widget->property("paletteRole").isValid() ||
                    widget->property("paletteRole").toString() == QLatin1String("sidebar"))
                    continue;
                ++checked;
                const QPalette palette = widget->palette();
                const QColor text = palette.color(QPalette::WindowText);
                // Drawn on its parent's background (the column's inside it), or on a field's.
                const QColor around = widget->parentWidget()->palette().color(QPalette::Window);
                for (const QColor& background : {around, palette.color(QPalette::Base)}) {
                    const double ratio = contrast_ratio(text, background);
                    if (ratio < TEXT_CONTRAST)
                        faults << QStringLiteral("%1: %2 on %3 is %4:1")
                                      .arg(widget->objectName(), text.name(), background.name())
                                      .arg(ratio, 0, 'f', 2);
                }
            }
        }
        QVERIFY(checked > 10);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        delete gui.data();
    }

    // Icons in colours of their own (the logo, the status icons) keep them on a dark palette.
    void coloured_icons_keep_their_colours() {
        QApplication::setPalette(dark_palette());
        const QImage info =
            QtUtilsMixIn::get_pixmap(QStringLiteral("info.svg"), QSize(24, 24)).toImage();
        bool blue = false;
        for (int y = 0; y < info.height() && !blue; ++y)
            for (int x = 0; x < info.width() && !blue; ++x)
                blue = info.pixelColor(x, y).alpha() > 200 &&
                       info.pixelColor(x, y).blue() > info.pixelColor(x, y).red() + 60;
        QVERIFY(blue);
    }
};

QUILLBOX_APP_TEST_MAIN(PaletteTest)
#include "palette_test.moc"
