/*
 * start() makes the selected key's button pulse at once and arms a single-shot timer whose timeout
 * shows the touch text. stop() ends the pulse, stops the timer and hides the text.
 */
#include "quillboxapp/touch.hpp"

#include "quillboxapp/information_box.hpp"
#include "quillboxapp/qb3_button.hpp"

namespace quillboxapp {

TouchIndicator::TouchIndicator(InfoBox& info_box, std::function<Qb3Button*()> selected_button,
                               QObject* parent)
    : QObject(parent), info_box_(info_box), selected_button_(std::move(selected_button)) {
    timer_.setSingleShot(true);
    timer_.setInterval(TOUCH_TEXT_DELAY_MS);
    connect(&timer_, &QTimer::timeout, &info_box_, &InfoBox::set_touch_status);
}

void TouchIndicator::start() {
    // A second start() while a button pulses is ignored, so the timer is not restarted and the
    // delay still counts from the first call.
    if (active_ != nullptr)
        return;
    timer_.start();
    // With no selected button the timer still runs, so only the text appears.
    if (Qb3Button* button = selected_button_()) {
        active_ = button;
        button->start_touch();
    }
}

void TouchIndicator::stop() {
    if (active_ != nullptr) {
        active_->stop_touch();
        active_.clear();
    }
    timer_.stop();
    info_box_.hide_touch();
}

}  // namespace quillboxapp
