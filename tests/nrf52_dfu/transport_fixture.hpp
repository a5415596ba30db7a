#pragma once
// A DfuTransportSerial against a fake serial port whose far end is either a script or the
// simulator's DFU bootloader logic (in-process, without a terminal).

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fake_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "quillbox/platform/platform.hpp"
#include "sim/core/nrf52/dfu_target.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"

namespace quillbox::testing {

inline constexpr const char* PORT = "/dev/ttyACM7";

// One package's two members.
struct PackageMembers {
    Bytes init_packet;
    Bytes firmware;
};

inline PackageMembers members_of(ByteView package) {
    auto image = cantrel::nrf52::Image::parse(package, {});
    return {image.firmware_dat, image.firmware_bin};
}

class TransportTest : public ::testing::Test {
  protected:
    TransportTest()
        : state(std::make_shared<FakeSerialState>()),
          scope(platform::Platform{nullptr, {}, std::make_shared<FakeSerialBackend>(state)}) {
        state->ports.push_back({PORT, 0x20A0, 0x42E8, "00112233"});
    }

    // The far end is the simulator's bootloader logic; a dropped link silences it.
    std::shared_ptr<sim::nrf52::DfuTarget> use_target(sim::nrf52::DfuOptions options = {}) {
        auto target = std::make_shared<sim::nrf52::DfuTarget>(options, Version(1, 0, 0));
        dropped = std::make_shared<bool>(false);
        state->answer = [target, dropped = dropped, state = state,
                         activated = activated](const Bytes& request) {
            std::vector<Bytes> answers;
            if (*dropped)
                return answers;
            auto reply = target->handle(request);
            using After = sim::nrf52::DfuTarget::Reply::After;
            if (reply.after == After::DropLink)
                *dropped = true;
            if (reply.after == After::Activate)
                *activated = reply.installed;
            if (reply.after == After::EndlessFrame)
                state->raw_after_next_request.assign(5000, 0x55);
            if (reply.message)
                answers.push_back(*reply.message);
            return answers;
        };
        return target;
    }

    // The link comes back (a new transfer after a dropped one).
    void reconnect() { *dropped = false; }

    std::unique_ptr<cantrel::nrf52::DfuTransportSerial> transport(
        std::uint16_t prn = 0, std::chrono::milliseconds timeout = std::chrono::milliseconds(200)) {
        return std::make_unique<cantrel::nrf52::DfuTransportSerial>(PORT, 115200, true, timeout,
                                                                    prn);
    }

    // Progress events of one transfer, in order.
    std::vector<std::uint64_t> transfer(const PackageMembers& package, std::uint16_t prn = 0) {
        std::vector<std::uint64_t> events;
        auto t = transport(prn);
        t->register_events_callback(cantrel::nrf52::DfuEvent::PROGRESS_EVENT,
                                    [&](std::uint64_t progress) { events.push_back(progress); });
        t->open();
        t->send_init_packet(package.init_packet);
        t->send_firmware(package.firmware);
        t->close();
        return events;
    }

    // Firmware bytes the host wrote since `from` (index into the requests).
    std::size_t firmware_bytes_written(std::size_t from = 0) const {
        std::size_t total = 0;
        bool data = false;
        for (std::size_t i = from; i < state->requests.size(); ++i) {
            const auto& r = state->requests[i];
            if (r[0] == 0x06 || r[0] == 0x01)
                data = r[1] == 2;
            if (r[0] == 0x08 && data)
                total += r.size() - 1;
        }
        return total;
    }

    std::size_t count_requests(std::uint8_t code) const {
        std::size_t n = 0;
        for (const auto& r : state->requests)
            n += !r.empty() && r[0] == code;
        return n;
    }

    // The version the far end installed at the end of a transfer.
    std::shared_ptr<std::optional<Version>> activated = std::make_shared<std::optional<Version>>();
    std::shared_ptr<FakeSerialState> state;
    platform::ScopedPlatform scope;
    std::shared_ptr<bool> dropped;
};

}  // namespace quillbox::testing
