#pragma once
// A ring around the widget that has the keyboard focus, the same for every kind of control and in
// every window of the application: the style's own marks are faint (a 1 px border) or missing
// (flat buttons such as "Home").

#include <QObject>
#include <QPointer>

class QColor;
class QFocusFrame;
class QPalette;
class QWidget;

namespace quillboxapp {

inline constexpr int FOCUS_RING_WIDTH = 2;
// The ring keeps this contrast ratio to the window it is drawn on.
inline constexpr double FOCUS_RING_CONTRAST = 3.0;

// The ring's colour: the palette's highlight, darker (lighter on a dark palette) where it would
// not stand out enough from the window.
QColor ring_colour(const QPalette& palette);

class FocusRing : public QObject {
    Q_OBJECT
  public:
    explicit FocusRing(QObject* parent = nullptr);
    ~FocusRing() override;

    // The widget the ring is drawn around now, if any.
    QWidget* target() const;

  private:
    void follow(QWidget* now);

    QPointer<QFocusFrame> frame_;
    QMetaObject::Connection target_gone_;
};

}  // namespace quillboxapp
