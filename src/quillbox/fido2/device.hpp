#pragma once
// A key's FIDO2 authenticator through libfido2, whose traffic goes through the platform's HID
// seam (real keys or virtual ones alike). Opening a key reads authenticatorGetInfo.
//
// Two ways in:
//   open(path)        libfido2 opens a HID handle of its own and frames CTAPHID itself, on a
//                     channel of its own: independent of the library's CTAPHID client, and so a
//                     check of the keys' (and the simulator's) CTAPHID.
//   on(connection)    libfido2 speaks over the CTAPHID connection that a device object of the
//                     device layer already holds, on that connection's channel. This is how the
//                     application and the command line work with an opened key.
// The PIN operations are in client_pin.hpp, the discoverable credentials in
// credential_management.hpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbox/bytes.hpp"

struct fido_dev;

namespace quillbox::ctaphid {
class Connection;
}

namespace quillbox::fido2 {

namespace detail {
class ConnectionTransport;
}

// The authenticatorGetInfo answer.
struct Info {
    std::vector<std::string> versions;                  // "FIDO_2_0", "FIDO_2_1"...
    std::vector<std::string> extensions;                // "hmac-secret", "credProtect"...
    std::vector<std::pair<std::string, bool>> options;  // in the key's order
    std::vector<std::uint8_t> pin_protocols;
    Bytes aaguid;
    std::uint64_t max_msg_size = 0;

    // The option's value, absent when the key does not list it.
    std::optional<bool> option(std::string_view name) const;
    // The "clientPin" option: true when a FIDO2 PIN is set, false when none is, absent when
    // the key has no PIN support.
    std::optional<bool> client_pin() const { return option("clientPin"); }
};

struct Options {
    // Longest time one operation may take, touches included. On a borrowed connection the
    // connection's own time-outs apply instead.
    std::chrono::milliseconds timeout{60000};
};

class Fido2Device {
  public:
    // Opens the key at `path` through the platform's HID seam and reads getInfo. Throws IoError
    // when nothing answers there, ValueError when the key has no CTAP2, and the failures of
    // check() for a refused getInfo.
    static std::unique_ptr<Fido2Device> open(const std::string& path, Options options = {});
    // Works over `connection`, which must stay open while the returned object lives, and reads
    // getInfo. Throws ValueError when the key has no CTAP2, and the connection's failures (a
    // CtapError for a CTAPHID ERROR, IoError, TimeoutError) or those of check() for getInfo.
    static std::unique_ptr<Fido2Device> on(ctaphid::Connection& connection, Options options = {});
    ~Fido2Device();
    Fido2Device(const Fido2Device&) = delete;
    Fido2Device& operator=(const Fido2Device&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The getInfo answer read when the key was opened.
    const Info& info() const noexcept { return info_; }
    // Asks the key for getInfo again.
    Info read_info();

    // authenticatorReset: removes every FIDO2 credential and the FIDO2 PIN. The key wants a
    // touch, and refuses (CtapError CTAP2_ERR_NOT_ALLOWED) once it has been powered for a while.
    void reset();

  private:
    friend class ClientPin;
    friend class CredentialManagement;

    struct DeviceDeleter {
        void operator()(fido_dev* device) const;
    };

    Fido2Device(std::string path, Options options,
                std::unique_ptr<detail::ConnectionTransport> transport = nullptr);

    fido_dev* handle() const noexcept { return device_.get(); }
    // Checks the status of opening and reads getInfo.
    void opened(int status);
    // check() for a request of this device; over a borrowed connection a failure of the
    // connection is passed on as it is (it says more than libfido2's "transmission failed").
    void check_request(int status, std::string_view operation) const;

    std::string path_;
    // Declared before the libfido2 device, which calls into it until it is freed.
    std::unique_ptr<detail::ConnectionTransport> transport_;
    std::unique_ptr<fido_dev, DeviceDeleter> device_;
    Info info_;
};

// Turns a libfido2 status into a failure: a CTAP status becomes CtapError with its code (text
// "CTAP error: 0x31 - CTAP2_ERR_PIN_INVALID"), a lost link IoError, anything else Error, each
// naming `operation`. FIDO_OK passes.
void check(int status, std::string_view operation);

}  // namespace quillbox::fido2
