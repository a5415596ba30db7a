#pragma once
// Stands in for the Overview's file dialog, so that no test depends on the files of the machine.

#include <QString>

#include <functional>
#include <optional>

#include "quillboxapp/overview_tab/file_chooser.hpp"

namespace apptest {

// Answers with `file`, or cancels when it is absent. `meanwhile` runs while the "dialog" is open,
// as the window's events would during its nested event loop.
class FakeChooser : public quillboxapp::FileChooser {
  public:
    std::optional<QString> choose_file(QWidget*) override {
        ++asked;
        if (meanwhile)
            meanwhile();
        return file;
    }

    std::optional<QString> file;
    std::function<void()> meanwhile;
    int asked = 0;
};

}  // namespace apptest
