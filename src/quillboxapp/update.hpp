#pragma once
// The application's side of a firmware update: how an update ended, and the user interface the
// update procedure talks to. The procedure itself and its dialogs plug in here.

#include <QMetaType>
#include <QString>

#include <optional>

#include "quillbox/model.hpp"

namespace quillboxapp {

class CommonUi;

enum class UpdateStatus { SUCCESS, ERROR, ABORTED };

// "success", "error", "aborted".
QString to_qstring(UpdateStatus status);

struct UpdateResult {
    quillbox::Model model = quillbox::Model::QB3;
    UpdateStatus status = UpdateStatus::ERROR;
    std::optional<QString> message;  // absent on success
};

// Answers the update procedure's questions through the view's signal groups. The pending answer
// of the prompt box is handed in by the update job when it arrives.
class UpdateGUI {
  public:
    UpdateGUI(CommonUi& common_ui, quillbox::Model model, bool is_qubesos)
        : common_ui_(common_ui), model_(model), is_qubesos_(is_qubesos) {}

    CommonUi& common_ui() const noexcept { return common_ui_; }
    quillbox::Model model() const noexcept { return model_; }
    bool is_qubesos() const noexcept { return is_qubesos_; }

    void set_await_confirmation(bool confirmed) { await_confirmation_ = confirmed; }
    const std::optional<bool>& await_confirmation() const noexcept { return await_confirmation_; }

  private:
    CommonUi& common_ui_;
    quillbox::Model model_;
    bool is_qubesos_;
    std::optional<bool> await_confirmation_;
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::UpdateResult)
