#pragma once
// The application's side of a firmware update: how an update ended, the failure the update's
// user interface hands to the procedure, and that user interface (UpdateGUI), which answers the
// procedure's questions with the prompt box, its messages with the status line and its progress
// with the progress bar. The waits for the key are in update_context.hpp.
//
// UpdateGUI runs on the overview worker's thread, inside the update job. A question waits for the
// prompt box's answer by handling the thread's events every 0.1 s (the one nested event loop of
// the window); the answer arrives as the job's cancel_busy_wait. When the window closes, its stop
// request answers a pending question "cancel" and stops a download.

#include <QMetaType>
#include <QString>

#include <optional>

#include "quillbox/cantrel/update/update_ui.hpp"
#include "quillbox/errors.hpp"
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

// The failure UpdateGUI hands to the update procedure: a status (error or aborted) and the
// message's parts.
class UpdateException : public quillbox::Error {
  public:
    UpdateException(UpdateStatus status, quillbox::cantrel::UpdateMessage message);

    UpdateStatus status() const noexcept { return status_; }
    const quillbox::cantrel::UpdateMessage& parts() const noexcept { return parts_; }

  private:
    UpdateStatus status_;
    quillbox::cantrel::UpdateMessage parts_;
};

class UpdateGUI : public quillbox::cantrel::UpdateUi {
  public:
    UpdateGUI(CommonUi& common_ui, quillbox::Model model, bool is_qubesos);

    CommonUi& common_ui() const noexcept { return common_ui_; }
    quillbox::Model model() const noexcept { return model_; }
    bool is_qubesos() const noexcept { return is_qubesos_; }

    // The prompt box's answer, handed in by the update job when it arrives.
    void set_await_confirmation(bool confirmed) { await_confirmation_ = confirmed; }
    const std::optional<bool>& await_confirmation() const noexcept { return await_confirmation_; }

    // Shows the prompt box and waits for its answer (true for OK); handles the thread's events
    // every 0.1 s meanwhile. A stop request of the thread (the window closing) answers false.
    // `accept`: the verb of the button that goes on, empty for OK.
    bool run_confirm_dialog(const QString& title, const QString& text,
                            const QString& accept = QString());

    std::exception_ptr error(const quillbox::cantrel::UpdateMessage& message) override;
    std::exception_ptr abort(const quillbox::cantrel::UpdateMessage& message) override;
    std::exception_ptr raise_warning(quillbox::cantrel::Warning warning) override;
    void show_warning(quillbox::cantrel::Warning warning) override;
    std::exception_ptr abort_downgrade(const quillbox::Version& current,
                                       const quillbox::Version& image) override;
    std::exception_ptr abort_quilltool_version(const quillbox::Version& current,
                                               const quillbox::Version& required) override;
    void confirm_quilltool_version(const quillbox::Version& current,
                                   const quillbox::Version& required) override;
    void confirm_download(const std::optional<quillbox::Version>& current,
                          const quillbox::Version& new_version) override;
    void confirm_update(const std::optional<quillbox::Version>& current,
                        const quillbox::Version& new_version) override;
    void confirm_extra_information(const std::vector<std::string>& lines) override;
    void confirm_update_same_version(const quillbox::Version& version) override;
    void request_bootloader_confirmation() override;
    void pre_bootloader_hint() override;
    quillbox::cantrel::ProgressScope download_progress_bar(const std::string& desc) override;
    quillbox::cantrel::ProgressScope update_progress_bar() override;
    quillbox::cantrel::ProgressScope finalization_progress_bar() override;

  private:
    // Asks; a cancelled box stops with the abort of `refusal`. `what` names the question in the
    // log ("confirm download"); `accept` is the verb of the button that goes on, empty for OK.
    void confirm(const QString& title, const QString& text, const QString& what,
                 const QString& refusal, const QString& accept = QString());
    QString title() const;
    quillbox::cantrel::ProgressScope display(const QString& name, bool stop_on_close);

    CommonUi& common_ui_;
    quillbox::Model model_;
    bool is_qubesos_;
    std::optional<bool> await_confirmation_;
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::UpdateResult)
