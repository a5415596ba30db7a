#pragma once
// Shows that a key waits for a touch: its button pulses at once, and the status line asks for the
// touch only when the wait lasts longer than 750 ms.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace quillboxapp {

class InfoBox;
class Qb3Button;

inline constexpr int TOUCH_TEXT_DELAY_MS = 750;

class TouchIndicator : public QObject {
    Q_OBJECT
  public:
    // `selected_button` gives the button of the window's selected key, or none.
    TouchIndicator(InfoBox& info_box, std::function<Qb3Button*()> selected_button,
                   QObject* parent = nullptr);

    Qb3Button* active_button() const { return active_.data(); }
    QTimer& timer() noexcept { return timer_; }

  public slots:
    void start();
    void stop();

  private:
    InfoBox& info_box_;
    std::function<Qb3Button*()> selected_button_;
    QTimer timer_;
    QPointer<Qb3Button> active_;  // forgotten by itself when the window destroys the button
};

}  // namespace quillboxapp
