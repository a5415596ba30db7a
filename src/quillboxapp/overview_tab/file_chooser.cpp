/*
 * Supplies the default FileChooser: a modal QFileDialog in AnyFile mode that gives the first
 * selected path, or nothing when the dialog is rejected.
 */
#include "quillboxapp/overview_tab/file_chooser.hpp"

#include <QFileDialog>

namespace quillboxapp {

namespace {

class FileDialogChooser : public FileChooser {
  public:
    std::optional<QString> choose_file(QWidget* parent) override {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }
};

}  // namespace

std::unique_ptr<FileChooser> make_file_dialog_chooser() {
    return std::make_unique<FileDialogChooser>();
}

}  // namespace quillboxapp
