#pragma once
// The credentials of a batch of links, each with a check box, for the user to choose those to
// add. Entries that cannot be added are listed too, unchecked and disabled, with the reason.

#include <QDialog>
#include <QStringList>

#include <vector>

class QListWidget;

namespace quillboxapp {

class LinkImportDialog : public QDialog {
    Q_OBJECT
  public:
    // `entries`: the descriptions of the credentials that can be added, all checked at first;
    // `refused`: the reasons for those that cannot.
    LinkImportDialog(const QStringList& entries, const QStringList& refused, QWidget* parent);

    // The positions (in `entries`) of the checked credentials.
    std::vector<std::size_t> chosen() const;

  private:
    QListWidget* list_ = nullptr;
    int count_ = 0;
};

}  // namespace quillboxapp
