/*
 * Test fixtures for the secrets tab. SimKey registers one virtual key with a simulator, installs
 * that simulator as the platform, and reads the key through a fresh connection for each check.
 * TestClock is a settable time source that the app reads through a callable. StatusRecorder
 * collects the info, error and touch signals. The remaining helpers find, answer or cancel a PIN
 * dialog and compute reference HOTP codes.
 */
#include "support/secrets_fixture.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <openssl/hmac.h>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"

namespace secretstest {

// The key is added before the simulator's platform is installed and before devices are listed. Any
// count other than exactly one listed device throws.
SimKey::SimKey(const nlohmann::json& secrets, std::string id, bool has_uuid) : id_(std::move(id)) {
    quillbox::sim::KeyDescription description;
    description.id = id_;
    description.has_uuid = has_uuid;
    description.secrets = secrets;
    simulator_.add_key(description);
    platform_ = std::make_unique<quillbox::platform::ScopedPlatform>(simulator_.platform());
    auto records = quillboxapp::DeviceData::list();
    if (records.size() != 1)
        throw quillbox::Error("the virtual key is not listed");
    record_ = records.front();
}

SimKey::~SimKey() {
    // The device record is released before the scoped platform, the reverse of the order they were
    // set up in.
    record_.reset();
    platform_.reset();
}

namespace {

// Runs `read` on a connection of its own. The worker may still be finishing its last exchange
// with the key when the test looks; the connection then waits for the key like any program.
template <class Read>
auto with_app(const quillboxapp::DeviceDataPtr& record, const std::optional<std::string>& pin,
              Read read) {
    // Each read opens its own device and app session, and verifies the PIN first when one is
    // given.
    auto device = record->open();
    quillbox::qb3::SecretsApp app(*device);
    if (pin)
        app.verify_pin_raw(quillbox::SecureBytes(*pin));
    return read(app);
}

}  // namespace

std::vector<quillbox::qb3::ListItem> SimKey::list(const std::optional<std::string>& pin) const {
    return with_app(record_, pin, [](auto& app) { return app.list_with_properties(); });
}

quillbox::qb3::PasswordSafeEntry SimKey::get(const std::string& name,
                                             const std::optional<std::string>& pin) const {
    return with_app(record_, pin,
                    [&](auto& app) { return app.get_credential(quillbox::to_bytes(name)); });
}

quillbox::qb3::SelectResponse SimKey::select() const {
    return with_app(record_, std::nullopt, [](auto& app) { return app.select(); });
}

QStringList SimKey::names(const std::optional<std::string>& pin) const {
    QStringList names;
    for (const auto& item : list(pin))
        names << QString::fromStdString(quillbox::to_string(item.label));
    // Sorting lets tests compare names without depending on the key's listing order.
    names.sort();
    return names;
}

void TestClock::set(QDateTime now) {
    // The mutex lets the clock be set from the test while another thread reads it.
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
}

void TestClock::advance(qint64 seconds) {
    std::lock_guard lock(mutex_);
    now_ = now_.addSecs(seconds);
}

QDateTime TestClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

quillboxapp::Clock TestClock::clock() {
    // The callable captures this, so it must not outlive the TestClock.
    return [this] { return now(); };
}

StatusRecorder::StatusRecorder(quillboxapp::CommonUi& ui) {
    connect(ui.info, &quillboxapp::InfoUi::info, this,
            [this](const QString& text) { infos << text; });
    connect(ui.info, &quillboxapp::InfoUi::error, this,
            [this](const QString& text) { errors << text; });
    // Job errors go into the same list as plain errors.
    connect(ui.info, &quillboxapp::InfoUi::job_error, this,
            [this](const QString& text) { errors << text; });
    connect(ui.touch, &quillboxapp::TouchUi::start, this, [this] { ++touch_starts; });
    connect(ui.touch, &quillboxapp::TouchUi::stop, this, [this] { ++touch_stops; });
}

void StatusRecorder::clear() {
    infos.clear();
    errors.clear();
    touch_starts = touch_stops = 0;
}

namespace {

quillboxapp::PinDialog* open_pin_dialog() {
    // Returns the first visible PinDialog among all widgets, or null; hidden dialogs are skipped.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<quillboxapp::PinDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

}  // namespace

quillboxapp::PinDialog* wait_for_pin_dialog(int timeout_ms) {
    quillboxapp::PinDialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = open_pin_dialog()) != nullptr; }, timeout_ms);
    return dialog;
}

void answer_pin(quillboxapp::PinDialog* dialog, const QString& pin, std::optional<QString> repeat) {
    dialog->pin_edit()->setText(pin);
    // The repeat field exists only on some dialogs; when no repeat is given it gets the PIN
    // itself.
    if (dialog->repeat_edit() != nullptr)
        dialog->repeat_edit()->setText(repeat.value_or(pin));
    dialog->accept();
}

void cancel_pin(quillboxapp::PinDialog* dialog) {
    dialog->reject();
}

bool no_pin_dialog_for(int ms) {
    // Always waits the full time before checking, so a dialog that opens late in the period is
    // still seen.
    QTest::qWait(ms);
    return open_pin_dialog() == nullptr;
}

QString hotp(const quillbox::Bytes& secret, std::uint64_t counter) {
    unsigned char message[8];
    // Writes the counter as 8 big-endian bytes; counter 7 becomes 00 00 00 00 00 00 00 07.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    unsigned char digest[20];
    unsigned int length = sizeof digest;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message, sizeof message,
         digest, &length);
    // The low nibble of the last digest byte picks the offset, 0 to 15, so offset + 3 stays within
    // the 20 bytes.
    const int offset = digest[19] & 0x0F;
    // Masking the top bit keeps a 31-bit value from the four bytes at that offset.
    const std::uint32_t value = ((digest[offset] & 0x7Fu) << 24) | (digest[offset + 1] << 16) |
                                (digest[offset + 2] << 8) | digest[offset + 3];
    // Keeps the last six decimal digits and zero-pads them: a value of 1000042 gives "000042".
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace secretstest
