#include "quillboxapp/focus_ring.hpp"

#include <QApplication>
#include <QColor>
#include <QFocusFrame>
#include <QPainter>
#include <QPalette>

#include "quillboxapp/palette_look.hpp"

namespace quillboxapp {

namespace {

constexpr qreal CORNER_RADIUS = 3;
constexpr int DARKEN_STEP = 115;

// Draws a ring in the palette's highlight colour in the margin that the frame keeps around its
// widget.
class RingFrame : public QFocusFrame {
  public:
    using QFocusFrame::QFocusFrame;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ring_colour(palette()), FOCUS_RING_WIDTH));
        const qreal inset = FOCUS_RING_WIDTH / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                CORNER_RADIUS, CORNER_RADIUS);
    }
};

}  // namespace

QColor ring_colour(const QPalette& palette) {
    const QColor background = palette.color(QPalette::Active, QPalette::Window);
    QColor colour = palette.color(QPalette::Active, QPalette::Highlight);
    // The desktop's highlight may be too pale on its window (or too dark on a dark one): move it
    // away from the background until the ring stands out.
    for (int step = 0; step < 8 && contrast_ratio(colour, background) < FOCUS_RING_CONTRAST; ++step)
        colour = is_dark(palette) ? colour.lighter(DARKEN_STEP) : colour.darker(DARKEN_STEP);
    return colour;
}

FocusRing::FocusRing(QObject* parent) : QObject(parent) {
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

FocusRing::~FocusRing() {
    // The frame lives beside the widget it rings, in that widget's parent.
    delete frame_.data();
}

QWidget* FocusRing::target() const {
    return frame_ ? frame_->widget() : nullptr;
}

void FocusRing::follow(QWidget* now) {
    // A window has no parent to draw the ring in.
    QObject::disconnect(target_gone_);
    if (now == nullptr || now->isWindow()) {
        if (frame_)
            frame_->setWidget(nullptr);
        return;
    }
    // The frame goes with the parent it was drawn in: make a new one then.
    if (!frame_)
        frame_ = new RingFrame();
    frame_->setWidget(now);
    // A widget that goes away while it has the ring takes the ring off first.
    target_gone_ = connect(now, &QObject::destroyed, frame_, [frame = frame_] {
        if (frame)
            frame->setWidget(nullptr);
    });
}

}  // namespace quillboxapp
