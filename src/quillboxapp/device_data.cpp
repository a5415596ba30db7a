/*
 * Keeps one key's device object and what the key told about itself behind two locks. mutex_ guards
 * the cached fields for short copies, and io_mutex_ serialises conversations with the key; mutex_
 * is never held during a conversation. A read copies the cache under mutex_, asks the key under
 * io_mutex_ alone, and then stores the answer under mutex_. read_identity sorts failures into
 * Unreadable or TooOld, and take_over moves a newer listing's device object in while keeping what
 * is already cached.
 */
#include "quillboxapp/device_data.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "quillbox/cancellation.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillboxapp/update.hpp"
#include "quillboxapp/update_context.hpp"

namespace quillboxapp {

namespace {

// The logger is built on the first call rather than at load time.
const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.device_data");
    return logger;
}

const QString NOT_AVAILABLE = QStringLiteral("n/a");
constexpr qsizetype UUID_PREFIX_LENGTH = 5;

// Missing values appear as "absent" in to_string(). For example, a version that was never read
// prints "version=absent".
template <class T, class Format>
std::string cached(const std::optional<T>& value, Format format) {
    return value ? format(*value) : std::string("absent");
}

std::string status_text(const quillbox::cantrel::Status& status) {
    auto number = [](auto n) { return std::to_string(n); };
    return fmt::format(
        "Status(init_status={}, ifs_blocks={}, efs_blocks={}, variant={})",
        cached(status.init_status, [](auto s) { return s.to_string(); }),
        cached(status.ifs_blocks, number), cached(status.efs_blocks, number),
        cached(status.variant, [](auto v) { return std::string(quillbox::cantrel::name(v)); }));
}

// A key that could not be reached: it left, did not answer in time, refused on the transport
// (a busy channel, a broken message: old firmware answers unknown commands with nothing), or the
// read was cancelled.
bool is_unreachable(const quillbox::Error& failure) {
    // Only these four error types count as unreachable. Any other failure while reading the
    // identity makes the key TooOld.
    return dynamic_cast<const quillbox::IoError*>(&failure) != nullptr ||
           dynamic_cast<const quillbox::TimeoutError*>(&failure) != nullptr ||
           dynamic_cast<const quillbox::CtapError*>(&failure) != nullptr ||
           dynamic_cast<const quillbox::CancelledError*>(&failure) != nullptr;
}

QString model_text(quillbox::Model model) {
    const std::string_view text = quillbox::to_string(model);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The model and path are copied before the device is moved into device_. A bootloader is Read from
// the start, and its UUID comes from the listing, which may have none.
DeviceData::DeviceData(std::unique_ptr<KeyDevice> device)
    : model_(device->model()), path_(device->path()), device_(std::move(device)) {
    if (device_->is_bootloader()) {
        identity_ = Identity::Read;
        uuid_ = device_->listed_uuid();
    }
}

DeviceData::~DeviceData() = default;

std::vector<DeviceDataPtr> DeviceData::list() {
    std::vector<DeviceDataPtr> records;
    for (auto& device : list_key_devices())
        records.push_back(std::make_shared<DeviceData>(std::move(device)));
    return records;
}

std::string DeviceData::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

bool DeviceData::is_bootloader() const {
    std::lock_guard lock(mutex_);
    return device_->is_bootloader();
}

std::shared_ptr<KeyDevice> DeviceData::firmware_device() const {
    std::lock_guard lock(mutex_);
    if (device_->is_bootloader())
        throw quillbox::TypeError("The key at " + path_ +
                                  " is in bootloader mode and has no firmware values");
    return device_;
}

// If the key is already cached, the result is returned without any I/O. firmware_device() throws
// for a bootloader. The question is asked under io_mutex_ alone, so the cache stays readable
// meanwhile.
std::optional<quillbox::Uuid> DeviceData::read_uuid() {
    {
        std::lock_guard lock(mutex_);
        if (uuid_)
            return uuid_;
    }
    const std::shared_ptr<KeyDevice> device = firmware_device();
    std::optional<quillbox::Uuid> answer;
    {
        std::lock_guard io(io_mutex_);
        answer = device->uuid();
    }
    std::lock_guard lock(mutex_);
    // If another thread stored a UUID during the question, that UUID is kept. An absent answer
    // leaves uuid_ empty, so the next call asks again.
    if (!uuid_)
        uuid_ = answer;
    return uuid_;
}

// This check and the flag are set under one lock, so only one caller claims a given read.
// read_identity clears the flag when it finishes.
bool DeviceData::begin_identity_read() {
    std::lock_guard lock(mutex_);
    if (identity_ != Identity::Unread || identity_reading_)
        return false;
    identity_reading_ = true;
    return true;
}

Identity DeviceData::read_identity() {
    Identity outcome = Identity::Read;
    std::string reason;
    try {
        // A bootloader skips every question and keeps the outcome Read.
        if (!is_bootloader()) {
            read_uuid();
            const std::shared_ptr<KeyDevice> device = firmware_device();
            std::optional<quillbox::Version> version;
            std::optional<quillbox::cantrel::Status> status;
            {
                std::lock_guard lock(mutex_);
                version = version_;
                status = status_;
            }
            {
                std::lock_guard io(io_mutex_);
                // Only the missing values are asked, so a record that took over cached values from
                // a candidate avoids repeating those questions.
                if (!version)
                    version = device->version();
                if (!status)
                    status = device->status();
            }
            {
                std::lock_guard lock(mutex_);
                version_ = version;
                status_ = status;
            }
            // A status without a variant means the firmware answered but could not tell its kind,
            // so the key is TooOld.
            if (!status->variant)
                outcome = Identity::TooOld;
        }
    } catch (const std::exception& e) {
        // Example: a TimeoutError gives Unreadable with its text as the reason. A failure that is
        // not a quillbox::Error at all, or is another error type, gives TooOld.
        const auto* error = dynamic_cast<const quillbox::Error*>(&e);
        if (error != nullptr && is_unreachable(*error)) {
            outcome = Identity::Unreadable;
            reason = e.what();
        } else {
            // An answer that this application cannot read comes from firmware older than it.
            log().log(quillbox::logging::Level::Debug,
                      "treating the key at " + path() + " as too old", std::current_exception());
            outcome = Identity::TooOld;
        }
    }
    // Logged before mutex_ is taken below, because path() locks the same non-recursive mutex.
    if (outcome == Identity::Unreadable)
        log().warning("cannot read the key at {}: {}", path(), reason);
    // Every outcome ends here, so the reading flag is always released for failures derived from
    // std::exception, and the next claim can succeed.
    std::lock_guard lock(mutex_);
    identity_ = outcome;
    identity_reading_ = false;
    unreadable_reason_ = reason;
    return outcome;
}

Identity DeviceData::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

std::string DeviceData::unreadable_reason() const {
    std::lock_guard lock(mutex_);
    return unreadable_reason_;
}

// Read and TooOld are left as they are. Only an Unreadable key becomes eligible for another
// begin_identity_read.
void DeviceData::forget_unreadable() {
    std::lock_guard lock(mutex_);
    if (identity_ == Identity::Unreadable)
        identity_ = Identity::Unread;
}

std::optional<quillbox::Uuid> DeviceData::uuid() const {
    std::lock_guard lock(mutex_);
    return uuid_;
}

std::optional<quillbox::cantrel::Status> DeviceData::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<quillbox::Version> DeviceData::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

QString DeviceData::uuid_text() const {
    const auto value = uuid();
    return value ? QString::fromStdString(value->to_string()) : NOT_AVAILABLE;
}

// With no UUID this gives "n/a" unchanged, because left() stops at the text's end.
QString DeviceData::uuid_prefix() const {
    return uuid_text().left(UUID_PREFIX_LENGTH);
}

QString DeviceData::name() const {
    if (is_bootloader())
        return model_text(model_) + QStringLiteral(" (BL)");
    return model_text(model_) + QStringLiteral(": ") + uuid_prefix();
}

// Fills only the gaps in the cache, so values already read are kept. The candidate is left without
// a device object and should not be used afterwards.
void DeviceData::take_over(DeviceData& candidate) {
    if (&candidate == this)
        return;
    // scoped_lock takes both mutexes together, avoiding the deadlock two opposite take_over calls
    // could otherwise cause.
    std::scoped_lock lock(mutex_, candidate.mutex_);
    const bool was_bootloader = device_->is_bootloader();
    path_ = candidate.path_;
    device_ = std::move(candidate.device_);
    // Values the candidate already read come from the same device object.
    if (!uuid_)
        uuid_ = candidate.uuid_;
    if (!status_)
        status_ = candidate.status_;
    if (!version_)
        version_ = candidate.version_;
    // Example: a record that was Unreadable whose key now lists in firmware mode becomes Unread
    // again, so the scanner claims it and reads it anew. A firmware key that was already Read
    // keeps that identity.
    if (device_->is_bootloader()) {
        identity_ = Identity::Read;
    } else if (was_bootloader || identity_ == Identity::Unreadable) {
        // Back from its bootloader, or reachable again: read what it tells.
        identity_ = Identity::Unread;
    }
}

bool DeviceData::can_be_followed() const {
    std::lock_guard lock(mutex_);
    // Both bootloaders tell the key's identity; firmware must have told its UUID.
    return device_->is_bootloader() || uuid_.has_value();
}

std::unique_ptr<quillbox::cantrel::CantrelDevice> DeviceData::open() const {
    std::string path;
    std::string uuid_text;
    {
        std::lock_guard lock(mutex_);
        path = path_;
        uuid_text = uuid_ ? uuid_->to_string() : NOT_AVAILABLE.toStdString();
    }
    auto device = open_firmware_device(model_, path);
    if (!device)
        throw quillbox::IoError(fmt::format("Failed to open {} device {} at {}",
                                            quillbox::to_string(model_), uuid_text, path),
                                ENODEV);
    return device;
}

UpdateResult DeviceData::update(UpdateGUI& ui, const std::optional<QString>& image) {
    // While the flag is set, the key's reboots neither drop this record nor add its bootloader.
    struct Updating {
        explicit Updating(DeviceData& data) : data(data) { data.set_updating(true); }
        ~Updating() { data.set_updating(false); }
        DeviceData& data;
    } updating(*this);
    UpdateResult result = UpdateContext(path(), model_).update(ui, image);
    if (result.status == UpdateStatus::SUCCESS) {
        log().info("{} successfully updated", quillbox::to_string(model_));
    } else {
        log().error("{} update failed: {} ({})", quillbox::to_string(model_),
                    to_qstring(result.status).toStdString(),
                    result.message.value_or(QString()).toStdString());
    }
    return result;
}

// Both the updating flag and the cached values come from a single locked moment. The flag is
// atomic and needs no lock of its own.
std::string DeviceData::to_string() const {
    std::lock_guard lock(mutex_);
    return fmt::format(
        "DeviceData(path={}, is_bootloader={}, uuid={}, status={}, version={}, updating={})", path_,
        device_->is_bootloader(), cached(uuid_, [](auto u) { return u.to_string(); }),
        cached(status_, status_text), cached(version_, [](auto v) { return v.to_string(); }),
        updating_.load());
}

}  // namespace quillboxapp
