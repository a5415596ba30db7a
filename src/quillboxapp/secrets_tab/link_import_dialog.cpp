/*
 * Shows a batch's credentials in one list: checkable rows for those that can be added, followed by
 * disabled rows for the refused ones with their reasons. chosen() looks only at the first count_
 * rows, so the positions it returns index `entries` and never a refused row. The Add button stays
 * enabled only while at least one row is checked.
 */
#include "quillboxapp/secrets_tab/link_import_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillboxapp {

LinkImportDialog::LinkImportDialog(const QStringList& entries, const QStringList& refused,
                                   QWidget* parent)
    : QDialog(parent), count_(static_cast<int>(entries.size())) {
    setObjectName(QStringLiteral("link_import"));
    setWindowTitle(QStringLiteral("Add credentials from the link"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("The link holds these credentials. Add the checked ones to the key:"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("link_import_entries"));
    list_->setAccessibleName(QStringLiteral("Credentials of the link"));
    for (const QString& text : entries) {
        auto* item = new QListWidgetItem(text, list_);
        // Without ItemIsSelectable the rows can be checked but not selected.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    for (const QString& reason : refused) {
        auto* item = new QListWidgetItem(QStringLiteral("Cannot be added: %1").arg(reason), list_);
        // NoItemFlags disables the row, so its empty check box cannot be ticked.
        item->setFlags(Qt::NoItemFlags);
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* add = buttons->button(QDialogButtonBox::Ok);
    add->setText(QStringLiteral("Add checked"));
    // Every addable row starts checked, so the button is enabled exactly when there is at least
    // one.
    add->setEnabled(count_ > 0);
    // itemChanged fires on each check toggle, and chosen() then scans the rows again.
    connect(list_, &QListWidget::itemChanged, this,
            [this, add] { add->setEnabled(!chosen().empty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 360);
}

// For example, with 3 entries, 2 refusals and rows 0 and 2 checked, the result is {0, 2}.
std::vector<std::size_t> LinkImportDialog::chosen() const {
    std::vector<std::size_t> positions;
    for (int row = 0; row < count_; ++row) {
        if (list_->item(row)->checkState() == Qt::Checked)
            positions.push_back(static_cast<std::size_t>(row));
    }
    return positions;
}

}  // namespace quillboxapp
