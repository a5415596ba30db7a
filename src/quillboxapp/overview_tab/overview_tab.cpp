/*
 * Runs the Overview tab. It shows the selected key's path, UUID, version, variant and init status,
 * shows the newest firmware release for the key's model, and starts firmware updates. refresh()
 * redraws the fields from a DeviceData according to the key's mode and identity. show_latest()
 * keeps release-check answers per model in latest_ and asks ReleaseCheckThread when it has none.
 * An update goes from start_update() through a signal to OverviewWorker on its own thread, with
 * progress coming back through StepUi. device_updated() then records the result and its key,
 * follows the key and refreshes the list. update_running_ and update_enabled_ decide whether an
 * update may start, and a result is shown only while its key is displayed.
 */
#include "quillboxapp/overview_tab/overview_tab.hpp"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>

#include "quillboxapp/accessibility.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/release_check.hpp"

namespace quillboxapp {

namespace {

const QString NOT_AVAILABLE = QStringLiteral("n/a");
const QString READING = QStringLiteral("reading…");

// The explicit length lets a string_view without a terminator be read, and the bytes are taken as
// UTF-8.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString version_text(const quillbox::Version& version) {
    return QString::fromStdString(version.to_string());
}

}  // namespace

// A null chooser falls back to the file dialog, while tests pass their own.
OverviewTab::OverviewTab(QWidget* parent, std::unique_ptr<FileChooser> chooser)
    : QWidget(parent),
      QtUtilsMixIn(this),
      worker_thread_(std::make_unique<OverviewWorker>(common_ui_),
                     QStringLiteral("overview worker")),
      chooser_(chooser ? std::move(chooser) : make_file_dialog_chooser()),
      check_(new ReleaseCheckThread(QStringLiteral("firmware release check"), this)) {
    // worker() returns the base type, and the static_cast relies on the OverviewWorker built just
    // above. The worker runs on another thread, so these connections are queued.
    auto* worker = static_cast<OverviewWorker*>(worker_thread_.worker());
    connect(this, &OverviewTab::trigger_update, worker, &OverviewWorker::update_device);
    connect(this, &OverviewTab::trigger_update_file, worker, &OverviewWorker::update_device_file);
    connect(worker, &OverviewWorker::device_updated, this, &OverviewTab::device_updated);

    connect(check_, &ReleaseCheckThread::latest_found, this, &OverviewTab::latest_found);
    connect(check_, &ReleaseCheckThread::failed, this, &OverviewTab::latest_failed);

    load_ui(QStringLiteral("overview_tab.ui"), this);
    // The presence of qubesdb-read on the search path sets is_qubesos_, which is passed to the
    // worker with each update.
    is_qubesos_ = !QStandardPaths::findExecutable(QStringLiteral("qubesdb-read")).isEmpty();

    label_ = get_widget<QLabel>(QStringLiteral("qb3_label"));
    path_ = get_widget<QLabel>(QStringLiteral("qb3_path"));
    uuid_ = get_widget<QLabel>(QStringLiteral("qb3_uuid"));
    version_ = get_widget<QLabel>(QStringLiteral("qb3_version"));
    variant_ = get_widget<QLabel>(QStringLiteral("qb3_variant"));
    status_label_ = get_widget<QLabel>(QStringLiteral("status_label"));
    status_ = get_widget<QLabel>(QStringLiteral("qb3_status"));
    warn_notice_ = get_widget<QWidget>(QStringLiteral("icon_warn_notice"));
    more_info_ = get_widget<QWidget>(QStringLiteral("more_info"));
    btn_update_ = get_widget<QPushButton>(QStringLiteral("btn_update"));
    btn_more_options_ = get_widget<QPushButton>(QStringLiteral("btn_more_options"));
    frame_more_options_ = get_widget<QFrame>(QStringLiteral("frame_more_options"));
    btn_update_with_file_ = get_widget<QPushButton>(QStringLiteral("btn_update_with_file"));
    btn_finish_update_ = get_widget<QPushButton>(QStringLiteral("btn_finish_update"));
    bootloader_notice_ = get_widget<QLabel>(QStringLiteral("bootloader_notice"));
    latest_caption_ = get_widget<QLabel>(QStringLiteral("latest_caption"));
    latest_label_ = get_widget<QLabel>(QStringLiteral("qb3_latest"));
    update_panel_ = get_widget<QFrame>(QStringLiteral("update_panel"));
    update_step_ = get_widget<QLabel>(QStringLiteral("update_step"));
    update_activity_ = get_widget<QProgressBar>(QStringLiteral("update_activity"));
    btn_cancel_update_ = get_widget<QPushButton>(QStringLiteral("btn_cancel_update"));
    update_result_ = get_widget<QLabel>(QStringLiteral("update_result"));
    // Everything shown here comes from the key: never read it as markup.
    for (QLabel* label : {label_, path_, uuid_, version_, variant_, status_})
        label->setTextFormat(Qt::PlainText);

    accessibility::set_disclosure(btn_more_options_, frame_more_options_);

    connect(btn_update_with_file_, &QPushButton::clicked, this, &OverviewTab::update_with_file);
    connect(btn_more_options_, &QPushButton::clicked, this, &OverviewTab::more_options);
    connect(btn_update_, &QPushButton::clicked, this, &OverviewTab::run_update);
    connect(btn_finish_update_, &QPushButton::clicked, this, &OverviewTab::finish_update);
    connect(btn_cancel_update_, &QPushButton::clicked, this, &OverviewTab::cancel_update);
    connect(common_ui_.step, &StepUi::step, this, &OverviewTab::show_step);
    // The worker tells through StepUi when cancelling is possible, and this shows or hides the
    // Cancel button to match.
    connect(common_ui_.step, &StepUi::cancellable, btn_cancel_update_, &QWidget::setVisible);
    // The update panel, the Cancel button and the result start hidden, the fields show "?", and
    // the extra options start collapsed.
    update_panel_->hide();
    btn_cancel_update_->hide();
    update_result_->hide();
    reset();
    hide_more_options();
}

OverviewTab::~OverviewTab() = default;

void OverviewTab::set_update_check(std::function<bool()> update_allowed) {
    update_check_ = std::move(update_allowed);
}

// Drops the shown key and puts "?" in every field, the newest-release label included.
void OverviewTab::reset() {
    data_.reset();
    set_device_data(QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"),
                    QStringLiteral("?"), QStringLiteral("?"));
    latest_label_->setText(QStringLiteral("?"));
}

// The pointer is compared, so the same record refreshed without force keeps the open options and
// the result. Anything else redraws from scratch.
void OverviewTab::refresh(const DeviceDataPtr& data, bool force) {
    if (data == data_ && !force)
        return;
    reset();
    data_ = data;
    hide_more_options();
    // The update buttons follow the new key's mode, and the result stays hidden unless it belongs
    // to this key.
    show_update_buttons();
    show_result();
    if (!data_)
        return;

    const QString path = QString::fromStdString(data_->path());
    const QString model = text(quillbox::to_string(data_->model()));
    // Only the path is known for a bootloader-mode key.
    if (data_->is_bootloader()) {
        set_device_data(path, NOT_AVAILABLE, NOT_AVAILABLE, NOT_AVAILABLE, NOT_AVAILABLE);
        label_->setText(model + QStringLiteral(" Bootloader"));
    } else {
        switch (data_->identity()) {
            case Identity::Read:
                // Returns early because show_firmware_mode() shows the status rows and calls
                // show_latest() itself.
                show_firmware_mode(*data_);
                return;
            case Identity::TooOld:
                set_device_data(path, NOT_AVAILABLE, NOT_AVAILABLE,
                                QStringLiteral("Update Your Quillbox 3 for full functionality"),
                                NOT_AVAILABLE);
                label_->setText(QStringLiteral("Quillbox 3 (old firmware)"));
                break;
            case Identity::Unread:
                // Read in the background; the window refreshes the tab when the answer is in.
                set_device_data(path, data_->uuid_text(), READING, READING, READING);
                label_->setText(model);
                break;
            case Identity::Unreadable:
                set_device_data(path, data_->uuid_text(), NOT_AVAILABLE,
                                QString::fromLatin1(NOT_READABLE_HINT), NOT_AVAILABLE);
                label_->setText(model + QStringLiteral(" (not readable)"));
                // The reason also goes to the status line as an error.
                emit common_ui_.info->error(data_->name() + QStringLiteral(" cannot be read: ") +
                                            QString::fromStdString(data_->unreadable_reason()));
                break;
        }
    }
    // Every case but Read hides the status rows and the warning.
    status_->hide();
    status_label_->hide();
    warn_notice_->hide();
    more_info_->hide();
    show_latest();
}

void OverviewTab::show_firmware_mode(DeviceData& data) {
    // A missing status or init status is shown as its default-constructed value, and a missing
    // version as "n/a".
    const quillbox::cantrel::Status status = data.status().value_or(quillbox::cantrel::Status());
    const quillbox::cantrel::InitStatus init_status =
        status.init_status.value_or(quillbox::cantrel::InitStatus());
    const auto version = data.version();
    set_device_data(QString::fromStdString(data.path()), data.uuid_text(),
                    version ? QString::fromStdString(version->to_string()) : NOT_AVAILABLE,
                    status.variant ? text(quillbox::cantrel::name(*status.variant)) : NOT_AVAILABLE,
                    QString::fromStdString(init_status.to_string()));
    label_->setText(text(quillbox::to_string(data.model())));
    status_->show();
    status_label_->show();
    // The warning icon and the "more info" link appear only when the init status is an error.
    status_error(init_status);
    show_latest();
}

void OverviewTab::show_latest() {
    // A newest release is offered only for a bootloader-mode key or a key whose identity was read.
    const bool shown = data_ && (data_->is_bootloader() || data_->identity() == Identity::Read);
    latest_caption_->setVisible(shown);
    latest_label_->setVisible(shown);
    if (!shown)
        return;
    const quillbox::Model model = data_->model();
    auto known = latest_.find(model);
    // The model is passed as an int; latest_found() and latest_failed() cast it back to find the
    // entry.
    if (known == latest_.end() || known->second.state == Latest::State::Unknown) {
        // Asked again whenever a key of the model is shown and the last answer was none.
        latest_[model] = Latest{};
        const std::string repository = quillbox::get_model_data(model).firmware_repository_name;
        check_->request(QString::fromStdString(repository), static_cast<int>(model));
        // Looked up again because the first find may have returned end().
        known = latest_.find(model);
    }
    const Latest& latest = known->second;
    latest_label_->setToolTip(latest.reason);
    switch (latest.state) {
        case Latest::State::Checking:
            latest_label_->setText(QStringLiteral("checking…"));
            return;
        case Latest::State::Unknown:
            latest_label_->setText(QStringLiteral("unknown (no answer from the release service)"));
            return;
        case Latest::State::Known:
            break;
    }
    // The Known state is set only after a tag has parsed, so version holds a value here.
    const QString newest = version_text(*latest.version);
    if (data_->is_bootloader()) {
        latest_label_->setText(newest + QStringLiteral(" (“Finish the update” installs it)"));
        return;
    }
    const auto current = data_->version();
    // A key whose version core is at least the release's core counts as up to date. If the two
    // full versions still differ, the newest release is named after it.
    if (current && current->core() >= latest.version->core()) {
        latest_label_->setText(*current == *latest.version
                                   ? QString::fromLatin1(FIRMWARE_UP_TO_DATE)
                                   : QString::fromLatin1(FIRMWARE_UP_TO_DATE) +
                                         QStringLiteral(" (newest release: %1)").arg(newest));
    } else {
        latest_label_->setText(newest + QStringLiteral(" available"));
    }
}

// A tag that does not parse counts as Unknown, with the parser's message as the tooltip. The label
// is redrawn only when the shown key has this model.
void OverviewTab::latest_found(int model, const QString& tag) {
    Latest& latest = latest_[static_cast<quillbox::Model>(model)];
    try {
        latest.version = quillbox::Version::from_v_str(tag.toStdString());
        latest.state = Latest::State::Known;
        latest.reason.clear();
    } catch (const std::exception& failure) {
        latest.state = Latest::State::Unknown;
        latest.reason = QString::fromUtf8(failure.what());
    }
    if (data_ && static_cast<int>(data_->model()) == model)
        show_latest();
}

// Only the label is set here. show_latest() would ask again at once for an Unknown entry.
void OverviewTab::latest_failed(int model, const QString& reason) {
    Latest& latest = latest_[static_cast<quillbox::Model>(model)];
    latest.state = Latest::State::Unknown;
    latest.reason = reason;
    if (!data_ || static_cast<int>(data_->model()) != model)
        return;
    // Shown as unknown until the key is shown again, which asks once more.
    latest_label_->setToolTip(reason);
    latest_label_->setText(QStringLiteral("unknown (no answer from the release service)"));
}

void OverviewTab::set_device_data(const QString& path, const QString& uuid, const QString& version,
                                  const QString& variant, const QString& init_status) {
    path_->setText(path);
    uuid_->setText(uuid);
    version_->setText(version);
    variant_->setText(variant);
    status_->setText(init_status);
}

void OverviewTab::status_error(quillbox::cantrel::InitStatus init_status) {
    warn_notice_->setVisible(init_status.is_error());
    more_info_->setVisible(init_status.is_error());
}

void OverviewTab::show_update_buttons() {
    const bool bootloader = data_ && data_->is_bootloader();
    btn_update_->setVisible(!bootloader);
    btn_finish_update_->setVisible(bootloader);
    bootloader_notice_->setVisible(bootloader);
}

// update_enabled_ is recorded even during an update. If an update is running and this enables the
// buttons, device_updated() enables them later. Disabling always applies, collapses the options,
// and puts the multiple-keys hint on the buttons and the status line.
void OverviewTab::set_update_enabled(bool enabled) {
    update_enabled_ = enabled;
    // The buttons of a running update stay as they are until its result arrives.
    if (update_running_ && enabled)
        return;
    const QString hint = enabled ? QString() : QString::fromLatin1(UPDATE_HINT_MULTIPLE_KEYS);
    if (!enabled) {
        hide_more_options();
        emit common_ui_.info->info(hint);
    }
    for (QPushButton* button : {btn_update_, btn_more_options_, btn_finish_update_}) {
        button->setToolTip(hint);
        button->setEnabled(enabled);
    }
}

// During an update the file button is disabled as well, each button carrying the "running"
// tooltip.
void OverviewTab::update_btns_during_update(bool enabled) {
    const QString tip = enabled ? QString() : QString::fromLatin1(UPDATE_HINT_RUNNING);
    for (QPushButton* button :
         {btn_update_, btn_more_options_, btn_update_with_file_, btn_finish_update_}) {
        button->setEnabled(enabled);
        button->setToolTip(tip);
    }
}

void OverviewTab::more_options() {
    if (btn_more_options_->isChecked()) {
        show_more_options();
    } else {
        hide_more_options();
    }
}

void OverviewTab::show_more_options() {
    btn_more_options_->setIcon(get_qicon(QStringLiteral("down_arrow.svg")));
    frame_more_options_->show();
    // The height is fixed to the size hint so the frame opens at full size; hiding sets it to 0.
    frame_more_options_->setFixedHeight(frame_more_options_->sizeHint().height());
}

void OverviewTab::hide_more_options() {
    btn_more_options_->setIcon(get_qicon(QStringLiteral("right_arrow.svg")));
    frame_more_options_->setFixedHeight(0);
    frame_more_options_->hide();  // nor does Tab lead into it
}

bool OverviewTab::update_allowed() const {
    return data_ && !update_running_ && update_enabled_;
}

void OverviewTab::forget_result() {
    result_text_.clear();
    result_uuid_.reset();
    update_result_->clear();
    update_result_->hide();
}

void OverviewTab::show_result() {
    // The result belongs to the key updated: the one with its UUID, or, for a key that tells
    // none here (an LPC55 bootloader), the one at the path the update started from.
    bool same_key = false;
    if (data_) {
        const auto shown = data_->uuid();
        // When both UUIDs are known they are compared. Otherwise the paths are compared, so an
        // LPC55 bootloader key, which gives no UUID, matches the path recorded when the update
        // started.
        same_key = shown && result_uuid_ ? *shown == *result_uuid_ : data_->path() == result_path_;
    }
    update_result_->setVisible(!result_text_.isEmpty() && same_key);
}

// Needs data_ set; both callers check update_allowed() first. The path is recorded before the key
// restarts.
void OverviewTab::start_update() {
    update_running_ = true;
    forget_result();
    result_path_ = data_->path();
    update_btns_during_update(false);
    update_panel_->show();
    // The empty text hides the step label and the activity bar until the worker reports its first
    // step.
    show_step(QString(), false);
}

void OverviewTab::run_update() {
    if (!update_allowed())
        return;
    start_update();
    emit trigger_update(data_, is_qubesos_);
}

void OverviewTab::finish_update() {
    // The update job of a key in its bootloader finishes it (see UpdateDevice).
    if (!data_ || !data_->is_bootloader())
        return;
    run_update();
}

void OverviewTab::update_with_file() {
    if (!update_allowed())
        return;
    // The key chosen for is kept, and a QPointer tells whether the tab was deleted while the
    // dialog was open.
    const DeviceDataPtr chosen_for = data_;
    const QPointer<OverviewTab> alive(this);
    const std::optional<QString> file = chooser_->choose_file(this);
    if (!alive || !file)
        return;
    // The dialog ran its own event loop: keys may have come, gone or been selected meanwhile.
    if (data_ != chosen_for) {
        emit common_ui_.info->info(QString::fromLatin1(UPDATE_KEY_CHANGED));
        return;
    }
    // The window's check and update_enabled_ are tested again because either may have changed
    // while the dialog was open.
    if ((update_check_ && !update_check_()) || !update_enabled_) {
        emit common_ui_.info->info(QString::fromLatin1(UPDATE_HINT_MULTIPLE_KEYS));
        return;
    }
    // Catches an update that started while the dialog was open.
    if (!update_allowed())
        return;
    start_update();
    emit trigger_update_file(data_, *file, is_qubesos_);
}

void OverviewTab::cancel_update() {
    if (!update_running_)
        return;
    // Read by the update job between its steps; it applies only before the key restarts.
    common_ui_.step->request_cancel();
    btn_cancel_update_->hide();
    // Passing true shows the activity bar next to "Cancelling…".
    show_step(QStringLiteral("Cancelling…"), true);
}

void OverviewTab::show_step(const QString& text, bool waiting) {
    update_step_->setText(text);
    update_step_->setVisible(!text.isEmpty());
    // The activity bar shows only with a step text and while waiting.
    update_activity_->setVisible(!text.isEmpty() && waiting);
}

QString OverviewTab::last_result() const {
    return result_text_;
}

// Ends the update state and re-enables the buttons, then gives focus back to the Update button.
void OverviewTab::device_updated(const UpdateResult& result) {
    update_running_ = false;
    update_btns_during_update(true);
    update_panel_->hide();
    btn_cancel_update_->hide();
    // Back to the button that started the update, which the reload that follows keeps.
    emit common_ui_.gui->focus(btn_update_);
    // For ERROR with the message "timeout", the result reads "<model> update failed: timeout";
    // without a message there is no suffix.
    const QString suffix = result.message ? QStringLiteral(": ") + *result.message : QString();
    const QString model = text(quillbox::to_string(result.model));
    switch (result.status) {
        case UpdateStatus::SUCCESS:
            result_text_ = model + QStringLiteral(" successfully updated") + suffix;
            break;
        case UpdateStatus::ERROR:
            result_text_ = model + QStringLiteral(" update failed") + suffix;
            break;
        case UpdateStatus::ABORTED:
            result_text_ = model + QStringLiteral(" update aborted") + suffix;
            break;
    }
    // The status line is one line; the Overview keeps the whole result until the next update.
    const QString line = QString(result_text_).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (result.status == UpdateStatus::SUCCESS) {
        emit common_ui_.info->info(line);
    } else {
        emit common_ui_.info->error(line);
    }
    update_result_->setText(result_text_);
    // result.uuid may be empty, and then show_result() falls back to the recorded path.
    result_uuid_ = result.uuid;
    show_result();
    // The window is asked to select the key with this UUID after the refresh of the key list that
    // follows.
    if (result.uuid)
        emit common_ui_.gui->follow_key(QString::fromStdString(result.uuid->to_string()));
    emit common_ui_.gui->refresh_devices();
}

}  // namespace quillboxapp
