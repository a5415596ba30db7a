/*
 * A key's button in the device column. It keeps the key's data, calls the given callback with that
 * data on each click, and switches between a wide unfolded form showing the key's name and a
 * narrow folded form showing a short label. set_position gives the first KEY_SHORTCUTS buttons an
 * Alt+digit shortcut, which is applied again whenever the text changes. start_touch pulses a green
 * colourise effect a fixed number of times, and stop_touch clears that tint.
 */
#include "quillboxapp/qb3_button.hpp"

#include <QPropertyAnimation>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"

namespace quillboxapp {

namespace {

constexpr int FOLDED_WIDTH = 58;
constexpr int UNFOLDED_WIDTH = 178;
constexpr QSize FOLDED_ICON(40, 40);
constexpr QSize UNFOLDED_ICON(32, 32);

// Only the unchecked font size varies; a checked button always uses 10px.
QString stylesheet(int unchecked_font_px) {
    return QStringLiteral(
               "QToolButton { background: none; border: 1px solid palette(button); margin: 0px; "
               "margin-top: 8px;"
               " padding: 0.25em; border-radius: 6px; font-weight: bold; font-size: %1px; }"
               " QToolButton:checked { background-color: palette(button); border: 1px outset "
               "palette(shadow);"
               " font-weight: bold; font-size: 10px; }")
        .arg(unchecked_font_px);
}

QPropertyAnimation* strength_animation(QGraphicsColorizeEffect* effect, qreal from, qreal to,
                                       QObject* parent) {
    auto* animation = new QPropertyAnimation(effect, "strength", parent);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(TOUCH_PULSE_MS);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    return animation;
}

}  // namespace

Qb3Button::Qb3Button(DeviceDataPtr data, std::function<void(const DeviceDataPtr&)> on_click,
                     QWidget* parent)
    : QToolButton(parent),
      data_(std::move(data)),
      effect_(new QGraphicsColorizeEffect(this)),
      animation_(new QSequentialAnimationGroup(this)) {
    setObjectName(QStringLiteral("key_button"));
    setIcon(QtUtilsMixIn::get_qicon(QStringLiteral("quillbox.svg")));
    setCheckable(true);
    // Reachable with Tab as well as with its Alt+N shortcut (set_position).
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    set_stylesheet_small();
    // The lambda reads data_ when clicked, so the callback gets the key data the button holds at
    // that moment.
    connect(this, &QToolButton::clicked, this,
            [this, on_click = std::move(on_click)] { on_click(data_); });

    effect_->setColor(QColor(115, 215, 125));
    effect_->setStrength(0);
    setGraphicsEffect(effect_);
    // One loop fades in and then out, each step TOUCH_PULSE_MS long, and the group repeats it
    // TOUCH_PULSE_COUNT times.
    animation_->addAnimation(strength_animation(effect_, 0, 1, animation_));
    animation_->addAnimation(strength_animation(effect_, 1, 0, animation_));
    animation_->setLoopCount(TOUCH_PULSE_COUNT);
}

void Qb3Button::set_stylesheet_big() {
    setStyleSheet(stylesheet(12));
}

void Qb3Button::set_stylesheet_small() {
    setStyleSheet(stylesheet(10));
}

void Qb3Button::fold() {
    folded_ = true;
    update_text();
    setFixedWidth(FOLDED_WIDTH);
    setIconSize(FOLDED_ICON);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

void Qb3Button::unfold() {
    folded_ = false;
    update_text();
    setFixedWidth(UNFOLDED_WIDTH);
    setIconSize(UNFOLDED_ICON);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Unfolding also unchecks the button.
    setChecked(false);
}

void Qb3Button::update_text() {
    if (!folded_) {
        setText(data_->name());
    } else {
        // The folded width leaves room only for a short label: "BL" for a key in its bootloader,
        // otherwise its UUID prefix.
        setText(data_->is_bootloader() ? QStringLiteral("BL") : data_->uuid_prefix());
    }
    // The short text of the folded button says little; a screen reader says the key's name.
    setAccessibleName(data_->name());
    // A new text takes the button's shortcut from its text's mnemonic: none here.
    apply_shortcut();
}

void Qb3Button::set_position(int position) {
    position_ = position;
    apply_shortcut();
}

void Qb3Button::apply_shortcut() {
    // A position outside 1..KEY_SHORTCUTS gets no shortcut. Its description is also cleared so
    // that a screen reader does not announce an old shortcut.
    if (position_ < 1 || position_ > KEY_SHORTCUTS) {
        setShortcut(QKeySequence());
        setAccessibleDescription(QString());
        return;
    }
    // Qt's digit keys follow Key_0 in order, so position 3 gives Alt+3.
    const QKeySequence keys(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + position_));
    setShortcut(keys);
    setAccessibleDescription(keys.toString(QKeySequence::NativeText));
}

void Qb3Button::start_touch() {
    animation_->start();
    setToolTip(QStringLiteral("touch your Quillbox 3"));
}

void Qb3Button::stop_touch() {
    animation_->stop();
    setToolTip(QString());
    // Stopping during a pulse leaves the strength wherever the animation was, so it is reset to 0
    // here.
    effect_->setStrength(0);
}

}  // namespace quillboxapp
