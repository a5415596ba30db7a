#include "quillboxapp/gui.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "quillbox/bytes.hpp"
#include "quillbox/cancellation.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/settings.hpp"
#include "quillboxapp/accessibility.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/device_scanner.hpp"
#include "quillboxapp/error_dialog.hpp"
#include "quillboxapp/failure_hook.hpp"
#include "quillboxapp/focus_ring.hpp"
#include "quillboxapp/information_box.hpp"
#include "quillboxapp/keyboard.hpp"
#include "quillboxapp/overview_tab/overview_tab.hpp"
#include "quillboxapp/progress_box.hpp"
#include "quillboxapp/prompt_box.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/secrets_tab/secrets_tab.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "quillboxapp/touch.hpp"
#include "quillboxapp/welcome_tab.hpp"
#include "quillboxapp/window_state.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.gui");
    return logger;
}

constexpr int NAVIGATION_FOLDED_WIDTH = 80;
constexpr int NAVIGATION_UNFOLDED_WIDTH = 200;
constexpr QSize LOGO_FOLDED(64, 64);
constexpr QSize LOGO_UNFOLDED(190, 200);
constexpr QMargins LOGO_FOLDED_MARGINS(0, 0, 0, 0);
constexpr QMargins LOGO_UNFOLDED_MARGINS(30, 40, 40, 40);

std::string records_text(const std::vector<DeviceDataPtr>& records) {
    std::string text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += records[i]->to_string();
    }
    return text + "]";
}

}  // namespace

GUI::GUI(QApplication& qt_app, QString log_file, DeviceManager::Lister lister)
    : QMainWindow(),
      QtUtilsMixIn(this),
      log_file_(std::move(log_file)),
      url_opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      manager_(std::move(lister)) {
    Q_UNUSED(qt_app);
    // Before any widget is made: the roles of the window's widgets are chosen at their making.
    accessibility::install();
    qRegisterMetaType<DeviceDataPtr>();
    connect(this, &GUI::trigger_update_devices, this, &GUI::update_devices, Qt::QueuedConnection);
    connect(this, &GUI::trigger_record_changed, this, &GUI::record_changed, Qt::QueuedConnection);
    connect(this, &GUI::trigger_handle_exception, this, &GUI::handle_exception,
            Qt::QueuedConnection);

    load_ui(QStringLiteral("mainwindow.ui"), this);
    // The window manager's icon is rendered at several sizes from SVG; it can come with the
    // first expose instead of delaying the window.
    deferred_icon_ = windowIcon();
    setWindowIcon(QIcon());
    tabs_ = get_widget<QTabWidget>(QStringLiteral("tabs"));
    buttons_layout_ = get_widget<QVBoxLayout>(QStringLiteral("quillboxButtonsLayout"));
    navigation_ = get_widget<QWidget>(QStringLiteral("vertical_navigation"));
    logo_ = get_widget<QLabel>(QStringLiteral("main_logo"));
    insert_label_ = get_widget<QLabel>(QStringLiteral("label_insert_Quillbox"));
    home_button_ = get_widget<QPushButton>(QStringLiteral("btn_home"));
    help_button_ = get_widget<QPushButton>(QStringLiteral("btn_dial_help"));

    info_box_ = new InfoBox(get_widget<QWidget>(QStringLiteral("information_frame")),
                            get_widget<QLabel>(QStringLiteral("status_icon")),
                            get_widget<QLabel>(QStringLiteral("status")),
                            get_widget<QLabel>(QStringLiteral("device_info")),
                            get_widget<QPushButton>(QStringLiteral("pin_icon")), this);
    prompt_box_ = new PromptBox(this);
    progress_box_ = new ProgressBox(get_widget<QProgressBar>(QStringLiteral("progress_bar")), this);

    welcome_ = new WelcomeTab(log_file_, this);
    get_widget<QWidget>(QStringLiteral("content"))->layout()->addWidget(welcome_);

    touch_ = new TouchIndicator(
        *info_box_, [this] { return selected_button(); }, this);

    busy_timer_.setSingleShot(true);
    busy_timer_.setInterval(BUSY_CURSOR_DELAY_MS);
    connect(&busy_timer_, &QTimer::timeout, this, &GUI::set_busy_after_delay);
    busy_count_ = 0;
    setAttribute(Qt::WA_DeleteOnClose);

    buttons_layout_->setSpacing(8);
    connect(help_button_, &QPushButton::clicked, this, &GUI::open_help);
    connect(home_button_, &QPushButton::clicked, this, &GUI::home_button_pressed);

    new FocusRing(this);

    scanner_ = std::make_unique<DeviceScanner>([this] {
        detect_added_devices();
        if (!startup_scan_done_.exchange(true))
            emit startup_scan_finished();
    });
    install_shortcuts(*this);
    restore_window_state(*this);
    init_gui();
}

GUI::~GUI() {
    shut_down();
}

void GUI::set_url_opener(std::function<bool(const QUrl&)> opener) {
    url_opener_ = std::move(opener);
}

void GUI::open_help() {
    const QUrl url(QString::fromStdString(quillbox::settings().documentation_url));
    if (url_opener_(url))
        return;
    // Without a browser Qt only writes to the error stream: the user gets the address instead.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Documentation"),
                                QStringLiteral("No web browser could be started. The "
                                               "documentation is at:\n\n%1")
                                    .arg(url.toString()),
                                QMessageBox::Close, this);
    box->setObjectName(QStringLiteral("help_address"));
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* copy = box->addButton(QStringLiteral("Copy address"), QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("copy_address"));
    connect(copy, &QPushButton::clicked, box,
            [url] { QGuiApplication::clipboard()->setText(url.toString()); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void GUI::start_hotplug_monitor() {
    try {
        auto& platform = quillbox::platform::current();
        if (!platform.make_hotplug_monitor)
            return;
        monitor_ = platform.make_hotplug_monitor();
        monitor_->start([this](quillbox::platform::HotplugEvent event) {
            // A key that does not answer must not keep the window from closing.
            const quillbox::StopScope stop([this] { return closing_flag_.load(); });
            try {
                if (event == quillbox::platform::HotplugEvent::Connected) {
                    detect_added_devices();
                } else {
                    detect_removed_devices();
                }
            } catch (...) {
                report_unhandled(std::current_exception(), "hot-plug callback");
            }
        });
    } catch (const quillbox::Error&) {
        // Without udev (a container, a sandbox) the window still works; keys show after a reload.
        log().log(quillbox::logging::Level::Warning, "USB hot-plug monitor unavailable",
                  std::current_exception());
        monitor_.reset();
    }
}

void GUI::ensure_views() {
    if (overview_ != nullptr)
        return;
    overview_ = new OverviewTab(this);
    overview_->set_update_check([this] { return update_allowed(); });
    views_[OVERVIEW_TAB] = overview_;
    wire_view(*overview_);
    tabs_->addTab(overview_->widget(), overview_->title());
    // The Passwords and Settings tabs hold an empty page until they are first chosen: their
    // forms and workers are built then.
    const std::array<std::pair<int, QString>, 2> later{
        {{PASSWORDS_TAB, SecretsTab::tab_title()}, {SETTINGS_TAB, SettingsTab::tab_title()}}};
    for (const auto& [index, title] : later) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        pages_.at(static_cast<std::size_t>(index)) = page;
        tabs_->addTab(page, title);
    }
    connect(tabs_, &QTabWidget::currentChanged, this, &GUI::tab_changed);
    order_tab_tail();
}

void GUI::order_tab_tail() {
    // Widgets made later (a tab's form, the key buttons) join Tab's order at its end, wherever
    // that falls; the tail is put back after the last of them, before Tab starts again at home.
    std::vector<QWidget*> tail{info_box_->pin_icon()};
    tail.insert(tail.end(), buttons_.begin(), buttons_.end());
    const auto in_tail = [&](const QWidget* widget) {
        return std::find(tail.begin(), tail.end(), widget) != tail.end();
    };
    QWidget* anchor = home_button_->previousInFocusChain();
    while (anchor != home_button_ &&
           (anchor->focusPolicy() == Qt::NoFocus || anchor->isWindow() || in_tail(anchor)))
        anchor = anchor->previousInFocusChain();
    if (anchor == home_button_)
        return;
    for (QWidget* widget : tail) {
        setTabOrder(anchor, widget);
        anchor = widget;
    }
}

DeviceView& GUI::view(int index) {
    ensure_views();
    auto& view = views_.at(static_cast<std::size_t>(index));
    if (view != nullptr)
        return *view;
    if (index == PASSWORDS_TAB) {
        view = new SecretsTab(this);
    } else {
        auto* settings = new SettingsTab(this);
        // A PIN changed or reset on the Settings tab is never sent from the Passwords tab's
        // cache.
        connect(settings, &SettingsTab::passwords_pin_changed, this,
                [this](const DeviceDataPtr& data) {
                    if (auto* secrets = static_cast<SecretsTab*>(views_[PASSWORDS_TAB]))
                        secrets->forget_pin(data);
                });
        view = settings;
    }
    wire_view(*view);
    pages_.at(static_cast<std::size_t>(index))->layout()->addWidget(view->widget());
    order_tab_tail();
    return *view;
}

OverviewTab& GUI::overview() {
    ensure_views();
    return *overview_;
}

void GUI::wire_view(DeviceView& view) {
    CommonUi& ui = view.common_ui();
    if (Worker* worker = view.worker())
        connect(worker, &Worker::busy_state_changed, this, &GUI::set_busy);
    connect(ui.touch, &TouchUi::start, touch_, &TouchIndicator::start);
    connect(ui.touch, &TouchUi::stop, touch_, &TouchIndicator::stop);
    connect(ui.info, &InfoUi::info, info_box_,
            [this](const QString& text) { info_box_->set_status(text); });
    connect(ui.info, &InfoUi::error, info_box_, &InfoBox::set_error_status);
    connect(ui.info, &InfoUi::job_error, info_box_, &InfoBox::set_job_error);
    connect(ui.info, &InfoUi::job_succeeded, info_box_, &InfoBox::job_succeeded);
    connect(ui.info, &InfoUi::pin_cached, info_box_, [this] { info_box_->set_pin_icon(true); });
    connect(ui.info, &InfoUi::pin_cleared, info_box_, &InfoBox::unset_pin_icon);
    connect(info_box_, &InfoBox::pin_pressed, ui.info, &InfoUi::pin_pressed);
    connect(ui.prompt, &PromptUi::confirm, prompt_box_, &PromptBox::confirm);
    connect(ui.prompt, &PromptUi::ask, prompt_box_, &PromptBox::ask);
    connect(prompt_box_, &PromptBox::confirmed, ui.prompt, &PromptUi::confirmed);
    connect(ui.progress, &ProgressUi::start, progress_box_, &ProgressBox::show);
    connect(ui.progress, &ProgressUi::stop, progress_box_, &ProgressBox::hide);
    connect(ui.progress, &ProgressUi::progress, progress_box_, &ProgressBox::update);
    connect(ui.gui, &GuiUi::refresh_devices, this, &GUI::refresh_devices);
    connect(ui.gui, &GuiUi::follow_key, this, &GUI::follow_key);
    connect(ui.gui, &GuiUi::focus, this, &GUI::focus_when_idle);
}

void GUI::init_gui() {
    hide_device();
    // The window shows at once, with the welcome page; the tabs, which nobody sees before a key
    // is shown, are built when first needed. Watching for keys starts once the window is on the
    // screen (its first expose), so that listing keys never delays it.
    show();
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    QTimer::singleShot(WATCH_KEYS_AT_LATEST_MS, this, &GUI::start_watching);
}

bool GUI::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
        QTimer::singleShot(0, this, &GUI::start_watching);
    return QMainWindow::eventFilter(watched, event);
}

void GUI::start_watching() {
    if (watching_)
        return;
    watching_ = true;
    if (QWindow* window = windowHandle())
        window->removeEventFilter(this);
    setWindowIcon(deferred_icon_);
    // The hot-plug monitor starts before the first scan, so that no event falls between the two.
    // The scan (with its retries) runs off the window's thread; its result arrives like a
    // hot-plug event.
    start_hotplug_monitor();
    scanner_->request_scan();
}

Qb3Button* GUI::selected_button() const {
    if (!selected_)
        return nullptr;
    for (Qb3Button* button : buttons_) {
        if (button->data() == selected_)
            return button;
    }
    return nullptr;
}

bool GUI::pause_unless_closing(std::chrono::milliseconds pause) {
    std::unique_lock lock(closing_mutex_);
    return !closing_changed_.wait_for(lock, pause, [this] { return closing_; });
}

void GUI::detect_added_devices() {
    std::vector<DeviceDataPtr> added;
    for (int i = 0; i < ADD_DEVICE_TRIES && added.empty(); ++i) {
        added = manager_.add();
        if (added.empty() && !pause_unless_closing(ADD_DEVICE_PAUSE))
            return;
    }
    if (added.empty()) {
        log().info("failed adding device");
        // After a full reload the column still shows the keys forgotten: it must show that
        // none came back.
        if (column_stale_)
            emit trigger_update_devices();
        return;
    }
    log().info("{} qb3 device(s) connected:", added.size());
    for (std::size_t i = 0; i < added.size(); ++i)
        log().info("device #{}: {}", i + 1, added[i]->to_string());
    // The new keys show at once, with placeholders until their identity has been read.
    emit trigger_update_devices();
    read_identities();
}

void GUI::read_identities() {
    for (const DeviceDataPtr& record : manager_.unread_records()) {
        if (closing_flag_)
            return;
        if (!record->begin_identity_read())
            continue;
        record->read_identity();
        emit trigger_record_changed(record);
    }
}

void GUI::read_identity_later(const DeviceDataPtr& data) {
    data->forget_unreadable();
    if (!data->begin_identity_read())
        return;
    scanner_->post([this, data] {
        data->read_identity();
        emit trigger_record_changed(data);
    });
}

void GUI::detect_removed_devices() {
    const std::vector<DeviceDataPtr> removed = manager_.remove();
    if (removed.empty()) {
        log().info("failed removing device");
        return;
    }
    log().info("qb3 disconnected: {}", records_text(removed));
    emit trigger_update_devices();
    // A merge during the removal may have brought back a key that had been unreachable.
    read_identities();
}

void GUI::refresh_devices() {
    selected_.reset();
    column_stale_ = true;
    manager_.clear();
    if (!watching_) {
        start_watching();
        return;
    }
    scanner_->request_scan();
}

void GUI::update_devices() {
    // The column is made anew and the tabs hidden meanwhile: the focus comes back afterwards.
    const QPointer<QWidget> had_focus = focusWidget();
    const bool key_button_had_focus =
        std::find(buttons_.begin(), buttons_.end(), had_focus.data()) != buttons_.end();
    column_stale_ = false;
    hide_device();
    selected_.reset();
    for (Qb3Button* button : buttons_) {
        buttons_layout_->removeWidget(button);
        delete button;
    }
    buttons_.clear();
    const std::vector<DeviceDataPtr> records = manager_.records();
    // The last error of a key that was unplugged goes with it.
    info_box_->drop_error_of_absent_keys(records);
    for (const DeviceDataPtr& record : records) {
        auto* button = new Qb3Button(
            record, [this](const DeviceDataPtr& data) { select_device(data); }, navigation_);
        buttons_.push_back(button);
        button->set_position(static_cast<int>(buttons_.size()));
        buttons_layout_->addWidget(button, 0, Qt::AlignHCenter);
        // At once, not with the layout's next pass: its shortcut works from now on.
        button->show();
    }
    order_tab_tail();
    if (!records.empty()) {
        selected_ = record_to_show(records);
        insert_label_->hide();
        hide_navigation();
        show_device(selected_);
        restore_wanted_tab();
        toggle_update_btn();
    } else {
        insert_label_->show();
    }
    QWidget* again = key_button_had_focus ? selected_button() : had_focus.data();
    if (can_take_focus(again) && again != focusWidget())
        again->setFocus(Qt::OtherFocusReason);
}

void GUI::show_tab(int index) {
    const bool before = window_changes_tab_;
    window_changes_tab_ = true;
    tabs_->setCurrentIndex(index);
    window_changes_tab_ = before;
}

void GUI::restore_wanted_tab() {
    // Back to the tab the user was on, when the key is the one they chose and the tab is open to
    // it (a key whose identity is still being read gets there when it arrives).
    if (wanted_ && selected_ && wanted_->matches(selected_) && tabs_->isTabEnabled(wanted_->tab) &&
        tabs_->isTabVisible(wanted_->tab))
        show_tab(wanted_->tab);
}

bool GUI::Choice::matches(const DeviceDataPtr& data) const {
    if (uuid)
        return data->uuid() == uuid;
    // A key without UUID can only be recognised by its record.
    return record.lock() == data;
}

void GUI::remember_choice(const DeviceDataPtr& data, int tab) {
    wanted_ = Choice{data->uuid(), data, tab};
}

DeviceDataPtr GUI::record_to_show(const std::vector<DeviceDataPtr>& records) const {
    if (wanted_) {
        for (const DeviceDataPtr& record : records) {
            if (wanted_->matches(record))
                return record;
        }
    }
    return records.front();
}

void GUI::record_changed(const DeviceDataPtr& data) {
    for (Qb3Button* button : buttons_) {
        if (button->data() == data)
            button->update_text();
    }
    if (data != selected_)
        return;
    // Its UUID may be known now, so that its update can follow it beside other keys.
    toggle_update_btn();
    info_box_->set_device(data->name());
    apply_tab_states(*data);
    const int current = tabs_->currentIndex();
    if (!tabs_->isTabEnabled(current) || !tabs_->isTabVisible(current))
        show_tab(OVERVIEW_TAB);
    view(OVERVIEW_TAB).refresh(data, true);
    restore_wanted_tab();
}

bool GUI::update_allowed() const {
    // With other keys connected, the update must be able to tell its key from them.
    return manager_.count() <= 1 || (selected_ && selected_->can_be_followed());
}

void GUI::toggle_update_btn() {
    if (manager_.count() == 0)
        insert_label_->show();
    overview().set_update_enabled(update_allowed());
}

void GUI::select_device(const DeviceDataPtr& data) {
    remember_choice(data, OVERVIEW_TAB);
    show_device(data);
    toggle_update_btn();
}

void GUI::follow_key(const QString& uuid) {
    try {
        wanted_ = Choice{
            quillbox::Uuid::from_bytes(quillbox::from_hex(uuid.toStdString())), {}, OVERVIEW_TAB};
    } catch (const quillbox::ValueError&) {
        log().warning("Cannot follow the key {}", uuid.toStdString());
    }
}

void GUI::show_device(const DeviceDataPtr& data) {
    ensure_views();
    selected_ = data;
    for (Qb3Button* button : buttons_)
        button->setChecked(button->data() == data);
    info_box_->set_device(data->name());
    tabs_->show();
    show_tab(OVERVIEW_TAB);
    apply_tab_states(*data);

    show_navigation();
    welcome_->hide();
    view(OVERVIEW_TAB).refresh(data, true);
    for (Qb3Button* button : buttons_)
        button->set_stylesheet_small();
    // A key that could not be read is read again whenever it is shown.
    if (data->identity() == Identity::Unreadable)
        read_identity_later(data);
}

void GUI::apply_tab_states(const DeviceData& data) {
    // Until its identity is known, a key is treated like one that cannot tell it.
    const Identity identity = data.identity();
    const bool restricted = !data.is_bootloader() && identity != Identity::Read;
    if (restricted) {
        tabs_->setTabVisible(PASSWORDS_TAB, true);
        tabs_->setTabEnabled(PASSWORDS_TAB, false);
        tabs_->setTabEnabled(SETTINGS_TAB, false);
    } else if (data.is_bootloader()) {
        // A key in its bootloader answers none of the Passwords or Settings requests.
        tabs_->setTabVisible(PASSWORDS_TAB, data.model() == quillbox::Model::QB3);
        tabs_->setTabEnabled(PASSWORDS_TAB, false);
        tabs_->setTabEnabled(SETTINGS_TAB, false);
    } else if (data.model() == quillbox::Model::QB3) {
        tabs_->setTabVisible(PASSWORDS_TAB, true);
        tabs_->setTabEnabled(PASSWORDS_TAB, true);
        tabs_->setTabEnabled(SETTINGS_TAB, true);
    } else {
        tabs_->setTabVisible(PASSWORDS_TAB, false);
        tabs_->setTabEnabled(PASSWORDS_TAB, false);
        tabs_->setTabEnabled(SETTINGS_TAB, true);
    }
}

void GUI::hide_device() {
    selected_.reset();
    info_box_->hide_device();
    tabs_->hide();
    hide_navigation();
    welcome_->show();
    for (Qb3Button* button : buttons_)
        button->set_stylesheet_big();
}

void GUI::home_button_pressed() {
    wanted_.reset();
    hide_device();
}

void GUI::set_logo(QSize size, QMargins margins) {
    logo_->setFixedSize(size);
    logo_->setContentsMargins(margins);
    const QSize content = size.shrunkBy(margins);
    const int side = std::min(content.width(), content.height());
    logo_->setPixmap(get_pixmap(QStringLiteral("quillbox.svg"), QSize(side, side)));
}

void GUI::show_navigation() {
    for (Qb3Button* button : buttons_)
        button->fold();
    navigation_->setFixedWidth(NAVIGATION_FOLDED_WIDTH);
    help_button_->hide();
    set_logo(LOGO_FOLDED, LOGO_FOLDED_MARGINS);
}

void GUI::hide_navigation() {
    for (Qb3Button* button : buttons_)
        button->unfold();
    navigation_->setFixedWidth(NAVIGATION_UNFOLDED_WIDTH);
    help_button_->show();
    set_logo(LOGO_UNFOLDED, LOGO_UNFOLDED_MARGINS);
}

void GUI::tab_changed(int index) {
    if (index >= 0 && index < static_cast<int>(views_.size()) && selected_)
        view(index).refresh(selected_, false);
    if (!window_changes_tab_ && selected_)
        remember_choice(selected_, index);
    if (index == PASSWORDS_TAB) {
        info_box_->show_pin_icon();
    } else {
        info_box_->pin_icon()->hide();
    }
}

void GUI::set_busy(bool busy) {
    if (busy) {
        ++busy_count_;
        busy_timer_.start();
    } else {
        --busy_count_;
    }
    if (busy_count_ == 0) {
        busy_timer_.stop();
        unsetCursor();
        home_button_->setEnabled(true);
        tabs_->setEnabled(true);
        tabs_->tabBar()->setEnabled(true);
        restore_focus();
    }
}

void GUI::set_busy_after_delay() {
    if (busy_count_ <= 0)
        return;
    setCursor(Qt::WaitCursor);
    // Disabling the tabs takes the focus from the control that started the work.
    if (!focus_before_busy_)
        focus_before_busy_ = focusWidget();
    home_button_->setEnabled(false);
    if (overview_ != nullptr && overview_->update_running()) {
        // An update's Overview stays live: its steps, its result and its Cancel button.
        tabs_->tabBar()->setEnabled(false);
    } else {
        tabs_->setEnabled(false);
    }
}

bool GUI::can_take_focus(const QWidget* widget) {
    return widget != nullptr && widget->isVisible() && widget->isEnabled() &&
           widget->focusPolicy() != Qt::NoFocus;
}

void GUI::focus_when_idle(QWidget* target) {
    pending_focus_ = target;
    if (busy_count_ == 0) {
        restore_focus();
    } else if (can_take_focus(target)) {
        // Shown at once; given again when the work ends, should the busy state take it.
        target->setFocus(Qt::OtherFocusReason);
    }
}

void GUI::restore_focus() {
    const QPointer<QWidget> asked = std::exchange(pending_focus_, nullptr);
    const QPointer<QWidget> before = std::exchange(focus_before_busy_, nullptr);
    if (can_take_focus(asked)) {
        asked->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Back to where the user was, unless the focus has found a place of its own meanwhile (a
    // disabled control hands it on, often to the home button).
    const QWidget* now = focusWidget();
    if (can_take_focus(before) && (!can_take_focus(now) || now == home_button_))
        before->setFocus(Qt::OtherFocusReason);
}

void GUI::handle_exception(const QString& kind, const QString& failure, const QString& trace) {
    log().error("Unhandled exception\n{}", format_unhandled(kind, failure, trace).toStdString());
    auto* dialog = new ErrorDialog(log_file_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_exception(kind, failure, trace);
}

void GUI::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_logged_) {
        shown_logged_ = true;
        log().info("main window shown");
    }
}

void GUI::closeEvent(QCloseEvent* event) {
    // No overview yet: the window closes before any key was shown.
    if (overview_ != nullptr && overview_->update_running()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Close Quillbox"),
            QString::fromLatin1(CLOSE_DURING_UPDATE) + QStringLiteral(". Close anyway?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        log().warning("closing during a firmware update");
        // An image being written is not cut off: the window goes now, the program once the
        // update's worker has ended.
        hide();
    }
    save_window_state(*this);
    // The overview's stop request answers a pending update question "cancel", stops a download
    // and ends the waits for the key.
    shut_down();
    event->accept();
}

void GUI::shut_down() {
    {
        std::lock_guard lock(closing_mutex_);
        if (closing_)
            return;
        closing_ = true;
        closing_flag_ = true;
    }
    closing_changed_.notify_all();
    // No hot-plug callback or scan runs after these return.
    if (monitor_)
        monitor_->stop();
    if (scanner_)
        scanner_->stop();
    if (overview_ == nullptr)
        return;
    // Overview, Settings, Passwords: ask all first, then wait, so that they end in parallel.
    const std::array<int, 3> order{OVERVIEW_TAB, SETTINGS_TAB, PASSWORDS_TAB};
    for (int index : order) {
        if (views_[index] != nullptr)
            views_[index]->request_stop();
    }
    for (int index : order) {
        if (views_[index] != nullptr)
            views_[index]->wait_stopped();
    }
}

}  // namespace quillboxapp
