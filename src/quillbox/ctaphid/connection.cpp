#include "quillbox/ctaphid/connection.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::ctaphid {

namespace {

// A key that floods the link is read for at most this many reports when stale input is dropped.
constexpr int MAX_DRAINED_REPORTS = 256;

// Pauses between tries while the key serves another channel: short at first, since most
// transactions of other programs take milliseconds.
constexpr std::chrono::milliseconds BUSY_FIRST_PAUSE{10};
constexpr std::chrono::milliseconds BUSY_LONGEST_PAUSE{200};

// Requests and answers of the secrets app carry PINs and passwords, and every report, packet and
// buffer they pass through is wiped once used: by this guard, on every way out of its scope.
template <class Buffer>
class WipedOnExit {
  public:
    explicit WipedOnExit(Buffer& buffer) : buffer_(buffer) {}
    ~WipedOnExit() { secure_wipe(buffer_.data(), buffer_.size() * sizeof(buffer_[0])); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

  private:
    Buffer& buffer_;
};

// How often a wait for the key looks whether its thread was asked to stop.
constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{100};

// Straight from the kernel: the nonce is no secret, and OpenSSL's random generator would set up
// its providers (megabytes of memory) in every program that only lists keys.
std::array<std::uint8_t, NONCE_SIZE> random_nonce() {
    std::array<std::uint8_t, NONCE_SIZE> nonce{};
    std::size_t filled = 0;
    while (filled < nonce.size()) {
        const ssize_t got = ::getrandom(nonce.data() + filled, nonce.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Error("The system's random source failed");
        filled += static_cast<std::size_t>(got);
    }
    return nonce;
}

}  // namespace

Connection::Connection(std::unique_ptr<platform::HidDevice> device,
                       platform::HidDeviceInfo descriptor, Options options)
    : device_(std::move(device)), descriptor_(std::move(descriptor)), options_(std::move(options)) {
    if (!options_.nonce)
        options_.nonce = random_nonce;
    allocate_channel();
}

Connection::~Connection() {
    close();
}

std::unique_ptr<Connection> Connection::open(const std::string& path, platform::HidBackend& backend,
                                             Options options) {
    std::optional<platform::HidDeviceInfo> found;
    bool any = false;
    for (auto& info : backend.enumerate(0, 0)) {
        if (info.path != path)
            continue;
        any = true;
        if (info.usage_page == FIDO_USAGE_PAGE) {
            found = std::move(info);
            break;
        }
    }
    if (!found) {
        if (!any)
            throw IoError(fmt::format("No HID device at path {}", path), ENOENT);
        throw IoError(fmt::format("The HID device at path {} is not a CTAPHID device", path),
                      ENODEV);
    }
    return open(*found, backend, std::move(options));
}

std::unique_ptr<Connection> Connection::open(const std::string& path, Options options) {
    auto backend = platform::current().hid;
    return open(path, *backend, std::move(options));
}

std::unique_ptr<Connection> Connection::open(const platform::HidDeviceInfo& descriptor,
                                             platform::HidBackend& backend, Options options) {
    auto device = backend.open(descriptor.path);
    return std::make_unique<Connection>(std::move(device), descriptor, std::move(options));
}

Bytes Connection::call(std::uint8_t command, ByteView payload) {
    if (command >= 0x80)
        throw ValueError(fmt::format("0x{:02x} is not a CTAPHID command number", command));
    // The size of a request that may carry a secret is not repeated.
    if (payload.size() > MAX_MESSAGE_SIZE)
        throw ValueError(
            fmt::format("A CTAPHID message cannot carry more than {} bytes", MAX_MESSAGE_SIZE));
    const auto busy_deadline = Clock::now() + options_.timeouts.busy;
    auto pause = BUSY_FIRST_PAUSE;
    for (;;) {
        try {
            return exchange(command, payload);
        } catch (const CtapError& failure) {
            // CTAPHID asks a client that finds the key busy on another channel to try again.
            if (failure.code() != ctap_code::CHANNEL_BUSY || Clock::now() + pause > busy_deadline)
                throw;
        }
        options_.logger.traffic("key busy on another channel; trying again in {} ms",
                                pause.count());
        throw_if_stop_requested();
        std::this_thread::sleep_for(pause);
        throw_if_stop_requested();
        pause = std::min(pause * 2, BUSY_LONGEST_PAUSE);
    }
}

Bytes Connection::exchange(std::uint8_t command, ByteView payload) {
    if (needs_new_channel_) {
        drain();
        allocate_channel();
    }
    try {
        send(init_.channel, command, payload);
        return receive(command);
    } catch (const CtapError&) {
        throw;  // the key closed the transaction itself
    } catch (...) {
        needs_new_channel_ = true;
        throw;
    }
}

void Connection::wink() {
    call(command::WINK);
}

void Connection::close() noexcept {
    device_.reset();
}

platform::HidDevice& Connection::device() {
    if (!device_)
        throw IoError(fmt::format("The CTAPHID connection to {} is closed", descriptor_.path),
                      EBADF);
    return *device_;
}

void Connection::allocate_channel() {
    needs_new_channel_ = true;
    auto nonce = options_.nonce();
    send(BROADCAST_CHANNEL, command::INIT, nonce);
    // Other programs may allocate channels at the same time; their answers carry their nonces.
    auto deadline = Clock::now() + options_.timeouts.idle;
    for (;;) {
        auto report = read_report(deadline);
        if (!report)
            throw TimeoutError(fmt::format(
                "The key at {} did not answer the CTAPHID INIT command in time", descriptor_.path));
        WipedOnExit wiped(*report);
        Packet packet = parse_packet(*report);
        if (packet.channel != BROADCAST_CHANNEL || !packet.initialization)
            continue;
        if (packet.command == command::ERROR)
            throw CtapError(packet.length > 0 ? packet.data[0] : ctap_code::OTHER);
        if (packet.command != command::INIT || packet.length < 17)
            continue;
        auto response = InitResponse::parse(
            packet.data.first(std::min<std::size_t>(packet.length, INIT_DATA_SIZE)));
        if (response.nonce != nonce)
            continue;
        if (response.channel == 0 || response.channel == BROADCAST_CHANNEL)
            throw ValueError(fmt::format("The key allocated the invalid CTAPHID channel 0x{:08x}",
                                         response.channel));
        init_ = response;
        needs_new_channel_ = false;
        options_.logger.traffic(
            "CTAPHID channel 0x{:08x} (protocol {}, device {}.{}.{}, capabilities 0x{:02x})",
            init_.channel, init_.protocol_version, init_.major, init_.minor, init_.build,
            init_.capabilities);
        return;
    }
}

void Connection::drain() {
    for (int i = 0; i < MAX_DRAINED_REPORTS; ++i) {
        auto report = device().read(std::chrono::milliseconds(0));
        if (!report)
            return;
        secure_wipe(report->data(), report->size());
    }
}

void Connection::send(std::uint32_t channel, std::uint8_t command, ByteView payload) {
    // No lengths: the length of a request or answer that carries a PIN or password tells its
    // length.
    options_.logger.traffic("-> channel 0x{:08x} command 0x{:02x}", channel, command);
    Bytes report(REPORT_SIZE + 1);
    auto packets = encode_message(channel, command, payload);
    WipedOnExit wiped_report(report);
    WipedOnExit wiped_packets(packets);
    for (const auto& packet : packets) {
        // Report id 0 first: CTAPHID reports are not numbered.
        report[0] = 0;
        std::copy(packet.begin(), packet.end(), report.begin() + 1);
        device().write(report);
    }
}

std::optional<Bytes> Connection::read_report(Clock::time_point deadline) {
    for (;;) {
        // A thread asked to stop (a touch that will not come while the program closes) gives up
        // before the next read; reads wait in slices, so that this comes round often enough.
        if (stop_requested()) {
            cancel_request();
            throw CancelledError();
        }
        auto now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                             STOP_POLL_INTERVAL);
        if (auto report = device().read(wait))
            return report;
    }
}

void Connection::cancel_request() noexcept {
    if (init_.channel == 0)
        return;
    try {
        // The key stops waiting for the user; the answer to the request is not awaited.
        send(init_.channel, command::CANCEL, {});
    } catch (const std::exception& e) {
        options_.logger.traffic("cannot cancel the request: {}", e.what());
    }
}

Bytes Connection::receive(std::uint8_t command) {
    const auto& timeouts = options_.timeouts;
    const auto start = Clock::now();
    const auto last_moment = start + timeouts.total;
    auto idle_deadline = start + timeouts.idle;
    auto continuation_deadline = last_moment;
    std::optional<MessageAssembler> assembly;
    for (;;) {
        auto deadline = std::min(last_moment, assembly ? continuation_deadline : idle_deadline);
        auto report = read_report(deadline);
        if (!report) {
            // Without the sizes: that of an answer carrying a password tells the password's.
            if (assembly)
                throw TimeoutError("The key stopped answering in the middle of a CTAPHID message");
            throw TimeoutError(fmt::format(
                "The key did not answer the CTAPHID command 0x{:02x} in time", command));
        }
        WipedOnExit wiped(*report);
        Packet packet = parse_packet(*report);
        if (packet.channel != init_.channel) {
            options_.logger.traffic("ignoring a packet for channel 0x{:08x}", packet.channel);
            continue;
        }
        if (!assembly) {
            if (!packet.initialization)
                throw ValueError("The key sent a CTAPHID continuation packet without a message");
            if (packet.command == command::KEEPALIVE) {
                options_.logger.traffic("<- keep-alive 0x{:02x}", packet.data[0]);
                if (options_.on_keepalive)
                    options_.on_keepalive(packet.data[0]);
                idle_deadline = Clock::now() + timeouts.idle;
                continue;
            }
            if (packet.command == command::ERROR) {
                std::uint8_t code = packet.length > 0 ? packet.data[0] : ctap_code::OTHER;
                options_.logger.traffic("<- error 0x{:02x}", code);
                throw CtapError(code);
            }
            if (packet.command != command)
                throw ValueError(fmt::format(
                    "The key answered the CTAPHID command 0x{:02x} with command 0x{:02x}", command,
                    packet.command));
            assembly.emplace(packet);
        } else {
            if (packet.initialization)
                throw ValueError(
                    "The key began a new CTAPHID message before finishing the previous one");
            assembly->add(packet);
        }
        continuation_deadline = Clock::now() + timeouts.continuation;
        if (assembly->complete()) {
            options_.logger.traffic("<- channel 0x{:08x} command 0x{:02x}", packet.channel,
                                    command);
            return assembly->take();
        }
    }
}

}  // namespace quillbox::ctaphid
