#pragma once
// A key running its firmware, reached over CTAPHID. The object owns its CTAPHID connection from
// construction until close() or destruction, and sends every firmware request as a CTAPHID
// vendor command (`call`, `call_app`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/admin_app.hpp"
#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/model.hpp"

namespace quillbox::cantrel {

class CantrelDevice : public CantrelBase {
  public:
    ~CantrelDevice() override;

    std::string path() const override { return path_; }
    void close() override;
    // admin().reboot(BootMode::FIRMWARE)
    bool reboot() override;
    // admin().uuid()
    std::optional<Uuid> uuid() override;
    // The transport's CTAPHID wink.
    void wink();

    // Sends CTAPHID command `command` with `data` and returns the answer's payload.
    // `command_name` names the command in messages. With `response_len` the answer must have
    // exactly that length, else ValueError "The response for the CTAPHID {command_name} command
    // has an unexpected length (expected: {response_len}, actual: {length})". A CTAPHID ERROR is a
    // CtapError, a vanished key an IoError.
    Bytes call(std::uint8_t command, std::string_view command_name,
               std::optional<std::size_t> response_len = std::nullopt, ByteView data = {});
    // `call` with the app's command number and name.
    Bytes call_app(App app, std::optional<std::size_t> response_len = std::nullopt,
                   ByteView data = {});

    AdminApp& admin() noexcept { return admin_; }
    // The CTAPHID connection (closed after close()).
    ctaphid::Connection& device() noexcept { return *device_; }
    const std::vector<Fido2Certs>& fido2_certs() const noexcept { return fido2_certs_; }
    const logging::Logger& logger() const noexcept { return logger_; }

    // A new object of class `Device` for every CTAPHID device with this vendor and product id, in
    // enumeration order; each is opened and asked for its status. Any failure fails the listing.
    template <class Device>
    static std::vector<std::unique_ptr<Device>> list_vid_pid(std::uint16_t vid, std::uint16_t pid) {
        std::vector<std::unique_ptr<Device>> devices;
        for (auto& connection : open_all(vid, pid))
            devices.push_back(Device::from_device(std::move(connection)));
        return devices;
    }

    // The key of class `Device` at `path`, or null: when nothing answers CTAPHID there (WARNING
    // "No CTAPHID device at path {path}") or the key there is not of this class (WARNING
    // "No Quillbox device at path {path}"). Other failures are passed on.
    template <class Device>
    static std::unique_ptr<Device> open(const std::string& path) {
        auto device = open_with(path, [](std::unique_ptr<ctaphid::Connection> connection) {
            return std::unique_ptr<CantrelDevice>(Device::from_device(std::move(connection)));
        });
        return std::unique_ptr<Device>(static_cast<Device*>(device.release()));
    }

  protected:
    // Keeps the open connection; the derived class's from_device then calls initialise().
    CantrelDevice(std::unique_ptr<ctaphid::Connection> device, std::vector<Fido2Certs> fido2_certs);

    // Checks the connection's ids against this class and asks the admin app for its status once.
    void initialise();

  private:
    using Factory =
        std::function<std::unique_ptr<CantrelDevice>(std::unique_ptr<ctaphid::Connection>)>;
    static std::unique_ptr<CantrelDevice> open_with(const std::string& path,
                                                    const Factory& from_device);
    static std::vector<std::unique_ptr<ctaphid::Connection>> open_all(std::uint16_t vid,
                                                                      std::uint16_t pid);

    std::unique_ptr<ctaphid::Connection> device_;
    std::vector<Fido2Certs> fido2_certs_;
    std::string path_;
    logging::Logger logger_;
    AdminApp admin_;
};

}  // namespace quillbox::cantrel
