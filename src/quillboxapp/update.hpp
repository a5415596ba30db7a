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
#include "quillbox/uuid.hpp"
#include "quillboxapp/common_ui.hpp"

namespace quillboxapp {

enum class UpdateStatus { SUCCESS, ERROR, ABORTED };

// "success", "error", "aborted".
QString to_qstring(UpdateStatus status);

struct UpdateResult {
    quillbox::Model model = quillbox::Model::QB3;
    UpdateStatus status = UpdateStatus::ERROR;
    std::optional<QString> message;  // absent on success
    // The key's UUID as the update followed it, when it told one: the window shows that key
    // again once the keys are listed anew.
    std::optional<quillbox::Uuid> uuid;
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

    // The update finishes a key that an earlier update left in its bootloader: the user was told
    // so and asked once; the bootloader warning is not asked again.
    void set_finishing(bool finishing) noexcept { finishing_ = finishing; }
    bool finishing() const noexcept { return finishing_; }
    // Whether the user's Cancel applies now (before the key restarts) and was pressed.
    bool cancel_now() const;
    quillbox::cantrel::UpdateStage stage() const noexcept { return stage_; }

    // The prompt box's answer, handed in by the update job when it arrives.
    void set_await_confirmation(bool confirmed) { await_confirmation_ = confirmed; }
    const std::optional<bool>& await_confirmation() const noexcept { return await_confirmation_; }

    // Shows the prompt box and waits for its answer (true for OK); handles the thread's events
    // every 0.1 s meanwhile. A stop request of the thread (the window closing) answers false.
    bool run_confirm_dialog(const QString& title, const QString& text);
    // The same with the question's own accepting button.
    bool run_question(const PromptQuestion& question);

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
    void show_details(const quillbox::cantrel::UpdateDetails& details) override;
    void stage_changed(quillbox::cantrel::UpdateStage stage) override;

  private:
    // Asks; a cancelled box stops with the abort of `refusal`. `what` names the question in the
    // log ("confirm download"); `accept` is the button that goes on.
    void confirm(const QString& title, const QString& text, const QString& what,
                 const QString& refusal, const QString& accept, const QString& details = {});
    QString title() const;
    QString model_text() const;
    // The one question of a finishing update.
    QString finish_question(const QString& version) const;
    // The details shown under a question: the versions, then the release (notes, download size)
    // and the signature check when asked for.
    QString details_text(bool release, bool signature) const;
    quillbox::cantrel::ProgressScope display(const QString& name, bool stop_on_close);

    CommonUi& common_ui_;
    quillbox::Model model_;
    bool is_qubesos_;
    bool finishing_ = false;
    // The finishing question was asked (it is asked once).
    bool finishing_asked_ = false;
    std::optional<bool> await_confirmation_;
    std::optional<quillbox::cantrel::UpdateDetails> details_;
    quillbox::cantrel::UpdateStage stage_ = quillbox::cantrel::UpdateStage::Preparing;
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::UpdateResult)
