/*
 * Fills a tab that has no view yet with one centred line naming the tab by its title, drawn in the
 * palette's mid colour.
 */
#include "quillboxapp/placeholder_view.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace quillboxapp {

PlaceholderView::PlaceholderView(QString title, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    auto* layout = new QVBoxLayout(this);
    auto* text =
        new QLabel(QStringLiteral("%1 are not available in this version yet.").arg(title_), this);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: palette(mid);"));
    layout->addWidget(text);
}

}  // namespace quillboxapp
