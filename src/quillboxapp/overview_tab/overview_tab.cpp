#include "quillboxapp/overview_tab/overview_tab.hpp"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

#include "quillboxapp/accessibility.hpp"
#include "quillboxapp/device_data.hpp"

namespace quillboxapp {

namespace {

const QString NOT_AVAILABLE = QStringLiteral("n/a");
const QString READING = QStringLiteral("reading…");

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

OverviewTab::OverviewTab(QWidget* parent, std::unique_ptr<FileChooser> chooser)
    : QWidget(parent),
      QtUtilsMixIn(this),
      worker_thread_(std::make_unique<OverviewWorker>(common_ui_),
                     QStringLiteral("overview worker")),
      chooser_(chooser ? std::move(chooser) : make_file_dialog_chooser()) {
    auto* worker = static_cast<OverviewWorker*>(worker_thread_.worker());
    connect(this, &OverviewTab::trigger_update, worker, &OverviewWorker::update_device);
    connect(this, &OverviewTab::trigger_update_file, worker, &OverviewWorker::update_device_file);
    connect(worker, &OverviewWorker::device_updated, this, &OverviewTab::device_updated);

    load_ui(QStringLiteral("overview_tab.ui"), this);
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
    // Everything shown here comes from the key: never read it as markup.
    for (QLabel* label : {label_, path_, uuid_, version_, variant_, status_})
        label->setTextFormat(Qt::PlainText);

    accessibility::set_disclosure(btn_more_options_, frame_more_options_);

    connect(btn_update_with_file_, &QPushButton::clicked, this, &OverviewTab::update_with_file);
    connect(btn_more_options_, &QPushButton::clicked, this, &OverviewTab::more_options);
    connect(btn_update_, &QPushButton::clicked, this, &OverviewTab::run_update);
    reset();
    hide_more_options();
}

OverviewTab::~OverviewTab() = default;

void OverviewTab::set_key_count(std::function<std::size_t()> key_count) {
    key_count_ = std::move(key_count);
}

void OverviewTab::reset() {
    data_.reset();
    set_device_data(QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"),
                    QStringLiteral("?"), QStringLiteral("?"));
}

void OverviewTab::refresh(const DeviceDataPtr& data, bool force) {
    if (data == data_ && !force)
        return;
    reset();
    data_ = data;
    hide_more_options();
    if (!data_)
        return;

    const QString path = QString::fromStdString(data_->path());
    const QString model = text(quillbox::to_string(data_->model()));
    if (data_->is_bootloader()) {
        set_device_data(path, NOT_AVAILABLE, NOT_AVAILABLE, NOT_AVAILABLE, NOT_AVAILABLE);
        label_->setText(model + QStringLiteral(" Bootloader"));
    } else {
        switch (data_->identity()) {
            case Identity::Read:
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
                emit common_ui_.info->error(data_->name() + QStringLiteral(" cannot be read: ") +
                                            QString::fromStdString(data_->unreadable_reason()));
                break;
        }
    }
    status_->hide();
    status_label_->hide();
    warn_notice_->hide();
    more_info_->hide();
}

void OverviewTab::show_firmware_mode(DeviceData& data) {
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
    status_error(init_status);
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
    btn_update_->setToolTip(hint);
    btn_more_options_->setToolTip(hint);
    btn_update_->setEnabled(enabled);
    btn_more_options_->setEnabled(enabled);
}

void OverviewTab::update_btns_during_update(bool enabled) {
    const QString tip = enabled ? QString() : QString::fromLatin1(UPDATE_HINT_RUNNING);
    for (QPushButton* button : {btn_update_, btn_more_options_, btn_update_with_file_}) {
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

void OverviewTab::run_update() {
    if (!update_allowed())
        return;
    update_running_ = true;
    update_btns_during_update(false);
    emit trigger_update(data_, is_qubesos_);
}

void OverviewTab::update_with_file() {
    if (!update_allowed())
        return;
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
    if ((key_count_ && key_count_() > 1) || !update_enabled_) {
        emit common_ui_.info->info(QString::fromLatin1(UPDATE_HINT_MULTIPLE_KEYS));
        return;
    }
    if (!update_allowed())
        return;
    update_running_ = true;
    update_btns_during_update(false);
    emit trigger_update_file(data_, *file, is_qubesos_);
}

void OverviewTab::device_updated(const UpdateResult& result) {
    update_running_ = false;
    update_btns_during_update(true);
    // Back to the button that started the update, which the reload that follows keeps.
    emit common_ui_.gui->focus(btn_update_);
    const QString suffix = result.message ? QStringLiteral(": ") + *result.message : QString();
    const QString model = text(quillbox::to_string(result.model));
    switch (result.status) {
        case UpdateStatus::SUCCESS:
            emit common_ui_.info->info(model + QStringLiteral(" successfully updated") + suffix);
            break;
        case UpdateStatus::ERROR:
            emit common_ui_.info->error(model + QStringLiteral(" update failed") + suffix);
            break;
        case UpdateStatus::ABORTED:
            emit common_ui_.info->error(model + QStringLiteral(" update aborted") + suffix);
            break;
    }
    emit common_ui_.gui->refresh_devices();
}

}  // namespace quillboxapp
