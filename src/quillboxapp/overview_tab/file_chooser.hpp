#pragma once
// How the Overview tab asks the user for a firmware container. The window uses Qt's file dialog;
// tests hand in their own chooser, so that nothing depends on the files of the machine.

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace quillboxapp {

class FileChooser {
  public:
    virtual ~FileChooser() = default;

    // The file the user picked (existing or not), or none when the choice was cancelled. May run
    // a nested event loop: anything the window shows can change before it returns.
    virtual std::optional<QString> choose_file(QWidget* parent) = 0;
};

// A modal QFileDialog that accepts any file name.
std::unique_ptr<FileChooser> make_file_dialog_chooser();

}  // namespace quillboxapp
