#include "quillboxapp/information_box.hpp"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "quillboxapp/accessibility.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"

namespace quillboxapp {

namespace {

constexpr QSize ICON_SIZE(16, 16);

// What a screen reader says for the status icon: the kind of the status it stands for.
QString icon_name(const QString& icon) {
    if (icon == QLatin1String("warning.svg"))
        return QStringLiteral("Error");
    if (icon == QLatin1String("touch.svg"))
        return QStringLiteral("Touch request");
    return QStringLiteral("Information");
}

}  // namespace

InfoBox::InfoBox(QWidget* information_frame, QLabel* icon, QLabel* status, QLabel* device,
                 QPushButton* pin_icon, QObject* parent)
    : QObject(parent),
      frame_(information_frame),
      icon_(icon),
      status_(status),
      device_(device),
      pin_icon_(pin_icon) {
    // Texts here come from keys and from the network: never let them be read as markup.
    status_->setTextFormat(Qt::PlainText);
    device_->setTextFormat(Qt::PlainText);
    // The area is the window's status bar; its text is an alert, presented at once when a status
    // needs the user (an error, a touch), and readable on demand otherwise.
    accessibility::set_role(frame_, QAccessible::StatusBar);
    frame_->setAccessibleName(QStringLiteral("Status"));
    accessibility::set_role(status_, QAccessible::AlertMessage);
    frame_->show();
    status_->hide();
    icon_->setFixedSize(ICON_SIZE);
    icon_->hide();
    pin_icon_->setFlat(true);
    pin_icon_->setStyleSheet(
        QStringLiteral("QPushButton { background: none; border: none; margin: 0; padding: 0; }"));
    pin_icon_->setFixedSize(ICON_SIZE);
    pin_icon_->setIconSize(ICON_SIZE);
    // Not cached, and hidden: the icon itself is drawn when the button first shows.
    set_pin_state(false);
    pin_icon_->hide();
    connect(pin_icon_, &QPushButton::clicked, this, &InfoBox::pin_pressed);
    timer_.setSingleShot(true);
    timer_.setInterval(INFO_TIMEOUT_MS);
    connect(&timer_, &QTimer::timeout, this, &InfoBox::hide_status);
}

void InfoBox::set_status(const QString& text, int timeout, const QString& icon) {
    show_status(text, timeout, icon, false);
}

void InfoBox::show_status(const QString& text, int timeout, const QString& icon, bool alert) {
    // A newer status replaces the job error shown before.
    shown_error_.reset();
    // Views clear their own earlier hints with an empty message; an icon alone would say nothing.
    if (text.isEmpty()) {
        timer_.stop();
        hide_status();
        return;
    }
    const QString shown_icon = icon.isEmpty() ? QStringLiteral("info.svg") : icon;
    status_->setText(text);
    frame_->show();
    icon_->setPixmap(QtUtilsMixIn::get_pixmap(shown_icon, ICON_SIZE));
    icon_->setAccessibleName(icon_name(shown_icon));
    icon_->show();
    if (alert) {
        accessibility::alert(status_);
        emit alerted(text);
    } else {
        status_->show();
    }
    timer_.stop();
    timer_.setInterval(timeout);
    timer_.start();
}

void InfoBox::set_error_status(const QString& text) {
    show_status(text, ERROR_TIMEOUT_MS, QStringLiteral("warning.svg"), true);
}

void InfoBox::hide_status() {
    shown_error_.reset();
    status_->clear();
    icon_->hide();
}

void InfoBox::set_job_error(const QString& text, const QString& action, const DeviceDataPtr& key) {
    set_error_status(text);
    shown_error_ = ShownError{action, key, key != nullptr};
}

bool InfoBox::is_shown_error_of(const QString& action, const DeviceDataPtr& key) const {
    if (!shown_error_ || shown_error_->action != action)
        return false;
    const DeviceDataPtr own = shown_error_->key.lock();
    return own == key;
}

void InfoBox::job_succeeded(const QString& action, const DeviceDataPtr& key) {
    if (!is_shown_error_of(action, key))
        return;
    timer_.stop();
    hide_status();
}

void InfoBox::drop_error_of_absent_keys(const std::vector<DeviceDataPtr>& present) {
    if (!shown_error_ || !shown_error_->has_key)
        return;
    const DeviceDataPtr own = shown_error_->key.lock();
    if (own && std::find(present.begin(), present.end(), own) != present.end())
        return;
    timer_.stop();
    hide_status();
}

void InfoBox::set_touch_status() {
    show_status(QString::fromLatin1(TOUCH_TEXT), TOUCH_TIMEOUT_MS, QStringLiteral("touch.svg"),
                true);
}

void InfoBox::hide_touch() {
    if (status_->text().contains(QStringLiteral("Press")))
        hide_status();
}

void InfoBox::set_device(const QString& text) {
    device_->setText(text);
}

void InfoBox::hide_device() {
    device_->clear();
    pin_icon_->hide();
}

void InfoBox::set_pin_state(bool pin_cached) {
    pin_cached_ = pin_cached;
    pin_icon_->setToolTip(pin_cached ? QStringLiteral("Passwords PIN is cached - click to clear")
                                     : QStringLiteral("Passwords PIN locked"));
    pin_icon_->setAccessibleDescription(pin_icon_->toolTip());
    if (pin_icon_->isVisible())
        draw_pin_icon();
}

void InfoBox::draw_pin_icon() {
    pin_icon_->setIcon(QtUtilsMixIn::get_qicon(pin_cached_ ? QStringLiteral("dialpad.svg")
                                                           : QStringLiteral("dialpad_off.svg")));
}

void InfoBox::show_pin_icon() {
    draw_pin_icon();
    pin_icon_->show();
}

void InfoBox::set_pin_icon(bool pin_cached) {
    set_pin_state(pin_cached);
    show_pin_icon();
}

void InfoBox::unset_pin_icon() {
    set_pin_icon(false);
}

}  // namespace quillboxapp
