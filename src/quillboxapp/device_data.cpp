#include "quillboxapp/device_data.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillboxapp/update.hpp"
#include "quillboxapp/update_context.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.device_data");
    return logger;
}

const QString NOT_AVAILABLE = QStringLiteral("n/a");
constexpr qsizetype UUID_PREFIX_LENGTH = 5;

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

QString model_text(quillbox::Model model) {
    const std::string_view text = quillbox::to_string(model);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

DeviceData::DeviceData(std::unique_ptr<KeyDevice> device)
    : model_(device->model()), path_(device->path()), device_(std::move(device)) {}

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

KeyDevice& DeviceData::firmware_device() {
    if (device_->is_bootloader())
        throw quillbox::TypeError("The key at " + path_ +
                                  " is in bootloader mode and has no firmware values");
    return *device_;
}

quillbox::cantrel::Status DeviceData::status() {
    std::lock_guard lock(mutex_);
    if (!status_)
        status_ = firmware_device().status();
    return *status_;
}

quillbox::Version DeviceData::version() {
    std::lock_guard lock(mutex_);
    if (!version_)
        version_ = firmware_device().version();
    return *version_;
}

std::optional<quillbox::Uuid> DeviceData::uuid() {
    std::lock_guard lock(mutex_);
    if (!uuid_)
        uuid_ = firmware_device().uuid();
    return uuid_;
}

QString DeviceData::uuid_text() {
    const auto value = uuid();
    return value ? QString::fromStdString(value->to_string()) : NOT_AVAILABLE;
}

QString DeviceData::uuid_prefix() {
    const auto value = uuid();
    return value ? QString::fromStdString(value->to_string()).left(UUID_PREFIX_LENGTH)
                 : NOT_AVAILABLE;
}

QString DeviceData::name() {
    if (is_bootloader())
        return model_text(model_) + QStringLiteral(" (BL)");
    return model_text(model_) + QStringLiteral(": ") + uuid_prefix();
}

bool DeviceData::is_too_old() {
    if (is_bootloader())
        return false;
    try {
        name();
        version();
        return !status().variant.has_value();
    } catch (const std::exception&) {
        // Old firmware does not know every command; such a key gets the restricted tabs.
        log().log(quillbox::logging::Level::Debug, "treating the key at " + path() + " as too old",
                  std::current_exception());
        return true;
    }
}

void DeviceData::take_over(DeviceData& candidate) {
    if (&candidate == this)
        return;
    std::scoped_lock lock(mutex_, candidate.mutex_);
    path_ = candidate.path_;
    device_ = std::move(candidate.device_);
    // Values the candidate already read come from the same device object.
    if (!uuid_)
        uuid_ = candidate.uuid_;
    if (!status_)
        status_ = candidate.status_;
    if (!version_)
        version_ = candidate.version_;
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
        throw quillbox::Error(fmt::format("Failed to open {} device {} at {}",
                                          quillbox::to_string(model_), uuid_text, path));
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

std::string DeviceData::to_string() const {
    std::lock_guard lock(mutex_);
    return fmt::format(
        "DeviceData(path={}, is_bootloader={}, uuid={}, status={}, version={}, updating={})", path_,
        device_->is_bootloader(), cached(uuid_, [](auto u) { return u.to_string(); }),
        cached(status_, status_text), cached(version_, [](auto v) { return v.to_string(); }),
        updating_.load());
}

}  // namespace quillboxapp
