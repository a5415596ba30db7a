#pragma once
// A key's FIDO2 authenticator through libfido2, whose HID traffic goes through the platform's
// HID seam (real keys or virtual ones alike). Opening a key reads authenticatorGetInfo.
//
// libfido2 frames CTAPHID itself, on a channel of its own: it is independent of the library's
// CTAPHID client, and so a check of the keys' (and the simulator's) CTAPHID. Operations that
// need a PIN or a touch belong here as further members built on `handle()` and `check()`.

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

namespace quillbox::fido2 {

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
    // Longest time one operation may take, touches included.
    std::chrono::milliseconds timeout{60000};
};

class Fido2Device {
  public:
    // Opens the key at `path` through the platform's HID seam and reads getInfo. Throws IoError
    // when nothing answers there, ValueError when the key has no CTAP2, and the failures of
    // check() for a refused getInfo.
    static std::unique_ptr<Fido2Device> open(const std::string& path, Options options = {});
    ~Fido2Device();
    Fido2Device(const Fido2Device&) = delete;
    Fido2Device& operator=(const Fido2Device&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The getInfo answer read when the key was opened.
    const Info& info() const noexcept { return info_; }
    // Asks the key for getInfo again.
    Info read_info();

  private:
    struct DeviceDeleter {
        void operator()(fido_dev* device) const;
    };

    Fido2Device(std::string path, Options options);

    fido_dev* handle() const noexcept { return device_.get(); }

    std::string path_;
    std::unique_ptr<fido_dev, DeviceDeleter> device_;
    Info info_;
};

// Turns a libfido2 status into a failure: a CTAP status becomes CtapError with its code (text
// "CTAP error: 0x31 - CTAP2_ERR_PIN_INVALID"), a lost link IoError, anything else Error, each
// naming `operation`. FIDO_OK passes.
void check(int status, std::string_view operation);

}  // namespace quillbox::fido2
