/*
 * Wraps a CTAPHID connection to one key. The constructor takes ownership of the connection and
 * derives the logger from the device path. initialise checks the ids and asks the admin app for
 * status. call sends a command and enforces the response length. open_with opens one device by
 * path, and open_all opens every matching FIDO interface that the platform's HID backend lists.
 */
#include "quillbox/cantrel/device.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::cantrel {

// path_ reads through device_ after it is moved in, and logger_ uses path_; this works only if the
// class declares those members in that order.
CantrelDevice::CantrelDevice(std::unique_ptr<ctaphid::Connection> device,
                             std::vector<Fido2Certs> fido2_certs)
    : device_(std::move(device)),
      fido2_certs_(std::move(fido2_certs)),
      // Paths are text on every platform we build for; hidapi hands them over as char strings.
      path_(device_->descriptor().path),
      logger_(cantrel::logger().child(path_)),
      admin_(*this) {
    device_->set_logger(logger_);
}

CantrelDevice::~CantrelDevice() {
    device_->close();
}

void CantrelDevice::initialise() {
    const auto& descriptor = device_->descriptor();
    // The vendor and product ids are checked before any command is sent; a failure in either step
    // throws out of initialise.
    validate_vid_pid(descriptor.vendor_id, descriptor.product_id);
    admin_.status();
}

void CantrelDevice::close() {
    device_->close();
}

bool CantrelDevice::reboot() {
    return admin_.reboot(BootMode::FIRMWARE);
}

std::optional<Uuid> CantrelDevice::uuid() {
    return admin_.uuid();
}

void CantrelDevice::wink() {
    device_->wink();
}

Bytes CantrelDevice::call(std::uint8_t command, std::string_view command_name,
                          std::optional<std::size_t> response_len, ByteView data) {
    Bytes answer = device_->call(command, data);
    // Without response_len any length is accepted. On a wrong length the length is saved, the
    // answer is wiped before the throw, and the message reports the saved length.
    if (response_len && answer.size() != *response_len) {
        const std::size_t length = answer.size();
        secure_wipe(answer.data(), answer.size());
        throw ValueError(
            fmt::format("The response for the CTAPHID {} command has an unexpected length "
                        "(expected: {}, actual: {})",
                        command_name, *response_len, length));
    }
    return answer;
}

Bytes CantrelDevice::call_app(App app, std::optional<std::size_t> response_len, ByteView data) {
    // The command byte is the app's numeric value; its name is used only in the error text.
    return call(static_cast<std::uint8_t>(app), cantrel::name(app), response_len, data);
}

std::unique_ptr<CantrelDevice> CantrelDevice::open_with(const std::string& path,
                                                        const Factory& from_device) {
    std::unique_ptr<ctaphid::Connection> connection;
    // An Error while opening and a ValueError from the factory are both logged as warnings and
    // give nullptr; any other exception propagates.
    try {
        connection = ctaphid::Connection::open(path);
    } catch (const Error&) {
        cantrel::logger().log(logging::Level::Warning,
                              fmt::format("No CTAPHID device at path {}", path),
                              std::current_exception());
        return nullptr;
    }
    try {
        return from_device(std::move(connection));
    } catch (const ValueError&) {
        cantrel::logger().log(logging::Level::Warning,
                              fmt::format("No Quillbox device at path {}", path),
                              std::current_exception());
        return nullptr;
    }
}

std::vector<std::unique_ptr<ctaphid::Connection>> CantrelDevice::open_all(std::uint16_t vid,
                                                                          std::uint16_t pid) {
    auto backend = platform::current().hid;
    std::vector<std::unique_ptr<ctaphid::Connection>> connections;
    // Entries are filtered again by vid, pid and the FIDO usage page, so only each device's FIDO
    // interface is opened.
    for (const auto& info : backend->enumerate(vid, pid)) {
        if (info.vendor_id != vid || info.product_id != pid ||
            info.usage_page != ctaphid::FIDO_USAGE_PAGE)
            continue;
        connections.push_back(ctaphid::Connection::open(info, *backend));
    }
    return connections;
}

}  // namespace quillbox::cantrel
