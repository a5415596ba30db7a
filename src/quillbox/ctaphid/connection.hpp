#pragma once
// A CTAPHID connection to one key: a HID device of the platform's HID seam with a channel of its
// own. It frames requests, reassembles answers, waits through KEEPALIVE packets while the key
// waits for a touch, and turns a CTAPHID ERROR into a CtapError carrying the key's code.
//
// Failures of `call`:
//   CtapError      the key answered with CTAPHID ERROR (its code)
//   IoError        the device vanished or refused the report (the seam's failure, errno kept)
//   TimeoutError   no answer in time, or an answer that stopped half-way
//   ValueError     a malformed answer (bad sequence, oversized length, unexpected command)
// After a failure the connection allocates a fresh channel before the next request, so a late
// answer to the failed request never passes for the next one.
//
// A key busy with another program's channel answers CHANNEL_BUSY; `call` then sends the request
// again for a while before it gives up with that CtapError.
//
// A thread with a stop check (quillbox/cancellation.hpp) that is asked to stop gives up waiting
// for an answer or a busy key with CancelledError; a request the key is still working on (waiting
// for a touch) is cancelled with CTAPHID CANCEL first.
//
// Traffic is logged with command numbers only: payloads, and so their lengths, can carry PINs.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/ctaphid/protocol.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/hid.hpp"

namespace quillbox::ctaphid {

struct Timeouts {
    // Longest wait for a packet of the answer while nothing else arrives; every KEEPALIVE
    // restarts it. Also the wait for the answer to INIT.
    std::chrono::milliseconds idle{20000};
    // Longest wait for the next continuation packet once an answer has begun.
    std::chrono::milliseconds continuation{3000};
    // Longest wait for a whole answer, keep-alives included (a touch the user never gives).
    std::chrono::milliseconds total{120000};
    // Longest time to keep sending a request again while the key serves another channel.
    std::chrono::milliseconds busy{5000};
};

struct Options {
    Timeouts timeouts;
    // Produces the 8-byte INIT nonce; the default draws it from the system's secure random source.
    std::function<std::array<std::uint8_t, NONCE_SIZE>()> nonce;
    // Called with the status byte of every KEEPALIVE (keepalive::UP_NEEDED: touch the key).
    std::function<void(std::uint8_t status)> on_keepalive;
    logging::Logger logger{"quillbox.ctaphid"};
};

class Connection {
  public:
    // Takes an open HID device described by `descriptor` and allocates a channel (INIT).
    Connection(std::unique_ptr<platform::HidDevice> device, platform::HidDeviceInfo descriptor,
               Options options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the FIDO HID device at `path` through `backend`. Throws IoError when no HID device
    // is there, when it is not a FIDO (CTAPHID) interface or when it cannot be opened; the
    // failures of `call` when the key does not answer INIT properly.
    static std::unique_ptr<Connection> open(const std::string& path, platform::HidBackend& backend,
                                            Options options = {});
    // The same through the process's platform.
    static std::unique_ptr<Connection> open(const std::string& path, Options options = {});
    // Opens a device found by enumeration.
    static std::unique_ptr<Connection> open(const platform::HidDeviceInfo& descriptor,
                                            platform::HidBackend& backend, Options options = {});

    // Sends command `command` (below 0x80) with `payload` and returns the answer's payload.
    Bytes call(std::uint8_t command, ByteView payload = {});

    // Asks the key to show that it is the one being talked to.
    void wink();

    const platform::HidDeviceInfo& descriptor() const noexcept { return descriptor_; }
    const InitResponse& init_response() const noexcept { return init_; }
    std::uint32_t channel() const noexcept { return init_.channel; }
    bool is_open() const noexcept { return device_ != nullptr; }

    // Replaces the logger, for a per-device name.
    void set_logger(logging::Logger logger) { options_.logger = std::move(logger); }
    void set_keepalive_observer(std::function<void(std::uint8_t)> observer) {
        options_.on_keepalive = std::move(observer);
    }

    // Releases the HID device; later calls fail with IoError. Closing twice does nothing.
    void close() noexcept;

  private:
    using Clock = std::chrono::steady_clock;

    // One request and its answer, on a fresh channel after a failed one.
    Bytes exchange(std::uint8_t command, ByteView payload);
    void allocate_channel();
    void drain();
    void send(std::uint32_t channel, std::uint8_t command, ByteView payload);
    Bytes receive(std::uint8_t command);
    std::optional<Bytes> read_report(Clock::time_point deadline);
    void cancel_request() noexcept;
    platform::HidDevice& device();

    std::unique_ptr<platform::HidDevice> device_;
    platform::HidDeviceInfo descriptor_;
    Options options_;
    InitResponse init_;
    bool needs_new_channel_ = false;
};

}  // namespace quillbox::ctaphid
