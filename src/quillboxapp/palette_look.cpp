/*
 * Makes the window follow the desktop's palette. palette_icon wraps an SVG in an engine that
 * renders it for each size, mode and palette, caches the pixmap and recolours it when the file
 * uses the ink colour and the palette is dark. follow_palette colours every widget that has a
 * paletteRole property. It also installs one event filter on the root, which recolours those
 * widgets once the application palette's cache key changes. is_dark chooses between the light and
 * the dark colours on both paths.
 */
#include "quillboxapp/palette_look.hpp"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillboxapp {

namespace {

// Renders an SVG file; tinted with the palette's button text when the file is drawn in the ink
// colour and the palette is dark.
class PaletteIconEngine : public QIconEngine {
  public:
    // The ink test is made once, on the file's bytes: it looks for a fill attribute equal to
    // INK_COLOUR in quotes. Any other spelling of that colour, or a file that cannot be read,
    // leaves the icon untinted.
    explicit PaletteIconEngine(QString path) : path_(std::move(path)) {
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly))
            inked_ = file.readAll().contains(QByteArray("fill=\"") + INK_COLOUR + '"');
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // Renders in device pixels so the icon stays sharp; e.g. a 16×16 rect at ratio 2 asks for
        // a 32×32 pixmap, which drawPixmap fits back into the rect.
        const qreal scale =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
        QPixmap image = pixmap(rect.size() * scale, mode, state);
        image.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QGuiApplication::palette();
        const bool tinted = inked_ && is_dark(palette);
        const QColor ink = palette.color(
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        // The key holds everything the pixmap depends on: path, size, tint colour ("-" when
        // untinted) and mode. A palette change therefore gives a new key instead of returning a
        // stale image.
        const QString key = QStringLiteral("qbicon:%1:%2x%3:%4:%5")
                                .arg(path_)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(tinted ? ink.name(QColor::HexArgb) : QStringLiteral("-"))
                                .arg(static_cast<int>(mode));
        QPixmap cached;
        if (QPixmapCache::find(key, &cached))
            return cached;
        QPixmap image(size);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QSvgRenderer(path_).render(&painter);
            if (tinted) {
                // SourceIn keeps the rendered alpha and replaces every colour with the ink, so the
                // shape stays and only its colour changes.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(image.rect(), ink);
            } else if (mode == QIcon::Disabled) {
                // DestinationIn scales the image's alpha by 110/255, about 43%, which fades
                // untinted disabled icons; tinted ones already take the disabled button text
                // colour.
                painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
            }
        }
        QPixmapCache::insert(key, image);
        return image;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new PaletteIconEngine(*this); }
    QString key() const override { return QStringLiteral("PaletteIconEngine"); }

  private:
    QString path_;
    bool inked_ = false;
};

// Mixes each channel linearly: a b_share of 0 gives a, 1 gives b, and 0.15 keeps 85% of a. Alpha
// is not mixed, so the result is opaque.
QColor blend(const QColor& a, const QColor& b, qreal b_share) {
    return QColor::fromRgbF(a.redF() * (1 - b_share) + b.redF() * b_share,
                            a.greenF() * (1 - b_share) + b.greenF() * b_share,
                            a.blueF() * (1 - b_share) + b.blueF() * b_share);
}

// The colours of a role: the designed ones on a light palette, ones made from the palette or
// lighter tones of them on a dark one.
void apply_role(QWidget& widget, const QString& role, const QPalette& app) {
    const bool dark = is_dark(app);
    const QColor window = app.color(QPalette::Window);
    const QColor text = app.color(QPalette::WindowText);
    QPalette palette = widget.palette();
    // The sidebar sets only the background, and autoFillBackground is needed for a plain widget to
    // paint its Window colour at all.
    if (role == QLatin1String("sidebar")) {
        palette.setColor(QPalette::Window, dark ? window.lighter(125) : QColor(0xe4e8eb));
        widget.setAutoFillBackground(true);
    } else {
        QColor colour;
        if (role == QLatin1String("ink")) {
            colour = dark ? blend(text, window, 0.15) : QColor(0x4a5560);
        } else if (role == QLatin1String("secondary")) {
            colour = dark ? blend(text, window, 0.3) : QColor(0x5c656c);
        } else if (role == QLatin1String("warning")) {
            colour = dark ? QColor(0xf0a75e) : QColor(0x8f5214);
        } else if (role == QLatin1String("error")) {
            colour = dark ? QColor(0xf28b82) : QColor(0xb3261e);
        } else {
            // An unknown role leaves the widget's palette untouched.
            return;
        }
        // Both roles are set so that labels (WindowText) and text fields (Text) take the colour
        // alike.
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
    }
    widget.setPalette(palette);
}

void apply_roles(QWidget* root) {
    const QPalette app = QGuiApplication::palette();
    // findChildren searches recursively; root is added in front so that it can carry a role too.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QVariant role = widget->property("paletteRole");
        if (role.isValid())
            apply_role(*widget, role.toString(), app);
    }
}

// Applies the roles again when the application's palette changed: a window hears of it as a
// change of its own palette, a widget inside one as a change of the application's.
class PaletteFollower : public QObject {
  public:
    explicit PaletteFollower(QWidget* root)
        : QObject(root), root_(root), applied_(QGuiApplication::palette().cacheKey()) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == root_ && (event->type() == QEvent::ApplicationPaletteChange ||
                                 event->type() == QEvent::PaletteChange)) {
            // Setting the root's palette in apply_roles raises another PaletteChange, but the
            // application's cache key is unchanged by then, so this check stops the recolouring
            // from repeating.
            const qint64 current = QGuiApplication::palette().cacheKey();
            if (current != applied_) {
                applied_ = current;
                apply_roles(root_);
            }
        }
        // Returns false so the event still reaches the root.
        return false;
    }

  private:
    QWidget* root_;
    qint64 applied_;
};

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double channel) {
            // Linearises an sRGB channel; e.g. 0.5 becomes about 0.214.
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    // White on black gives (1 + 0.05) / (0 + 0.05) = 21; two equal colours give 1.
    return (lighter + 0.05) / (darker + 0.05);
}

bool is_dark(const QPalette& palette) {
    // The test uses no fixed threshold: a palette counts as dark when its text is lighter than its
    // window.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

QIcon palette_icon(const QString& path) {
    return QIcon(new PaletteIconEngine(path));
}

void follow_palette(QWidget* root) {
    apply_roles(root);
    const QString name = QStringLiteral("palette_follower");
    // The named child marks a root that is already followed, so a second call only re-applies the
    // colours and installs no second filter.
    if (root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr)
        return;
    auto* follower = new PaletteFollower(root);
    follower->setObjectName(name);
    root->installEventFilter(follower);
}

}  // namespace quillboxapp
