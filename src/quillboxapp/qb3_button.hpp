#pragma once
// One key's button in the navigation column, with the pulse that asks for a touch.

#include <QGraphicsColorizeEffect>
#include <QSequentialAnimationGroup>
#include <QToolButton>

#include <functional>
#include <memory>

namespace quillboxapp {

class DeviceData;
using DeviceDataPtr = std::shared_ptr<DeviceData>;

inline constexpr int TOUCH_PULSE_MS = 1000;
inline constexpr int TOUCH_PULSE_COUNT = 30;
// Keys 1 to 9 of the column are shown with Alt+1 ... Alt+9.
inline constexpr int KEY_SHORTCUTS = 9;

class Qb3Button : public QToolButton {
    Q_OBJECT
  public:
    Qb3Button(DeviceDataPtr data, std::function<void(const DeviceDataPtr&)> on_click,
              QWidget* parent = nullptr);

    const DeviceDataPtr& data() const noexcept { return data_; }
    QGraphicsColorizeEffect* effect() const noexcept { return effect_; }
    QSequentialAnimationGroup* animation() const noexcept { return animation_; }

    void set_stylesheet_big();
    void set_stylesheet_small();
    // Narrow, icon over a short text (the key's UUID prefix).
    void fold();
    // Wide, icon beside the key's full name.
    void unfold();
    // Shows the record's name (or its short form) again, after a background read changed it.
    void update_text();
    // The button's place in the column, from 1: the first nine have the shortcut Alt+1...9,
    // which assistive technologies are told with the button.
    void set_position(int position);
    void start_touch();
    void stop_touch();

  private:
    void apply_shortcut();

    DeviceDataPtr data_;
    bool folded_ = false;
    int position_ = 0;
    QGraphicsColorizeEffect* effect_;
    QSequentialAnimationGroup* animation_;
};

}  // namespace quillboxapp
