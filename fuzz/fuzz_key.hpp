#pragma once
// HID devices whose far end is the fuzzer, for the host-side clients:
//   - RawReports: every read delivers the next 64 bytes of the input as a report, whatever was
//     written (the CTAPHID layer itself is under test); once the input is used up the key is
//     gone, as if unplugged, so that no read waits out a time-out;
//   - FramedKey: speaks correct CTAPHID framing (INIT answered with the host's nonce) and answers
//     every other request with the next chunk of the input, so that the clients above CTAPHID
//     see hostile payloads. Reads with nothing queued return at once, as a time-out would.

#include <cerrno>
#include <deque>
#include <optional>

#include "fuzz_input.hpp"
#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/ctaphid/protocol.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/hid.hpp"

namespace fuzzing {

inline constexpr std::array<std::uint8_t, quillbox::ctaphid::NONCE_SIZE> NONCE = {1, 2, 3, 4,
                                                                                  5, 6, 7, 8};
inline constexpr std::uint32_t CHANNEL = 0x11223344;

// Connection options that never wait: fixed nonce, no retries of a busy key.
inline quillbox::ctaphid::Options quick_options() {
    quillbox::ctaphid::Options options;
    options.nonce = [] { return NONCE; };
    options.timeouts.idle = std::chrono::milliseconds(1000);
    options.timeouts.continuation = std::chrono::milliseconds(1000);
    options.timeouts.total = std::chrono::milliseconds(5000);
    options.timeouts.busy = std::chrono::milliseconds(0);
    return options;
}

class RawReports : public quillbox::platform::HidDevice {
  public:
    explicit RawReports(Input& input) : input_(input) {}
    std::size_t write(quillbox::ByteView report) override { return report.size(); }
    std::optional<quillbox::Bytes> read(std::chrono::milliseconds) override {
        if (input_.empty())
            throw quillbox::IoError("the fuzzed key is gone", ENODEV);
        auto report = input_.take(quillbox::ctaphid::REPORT_SIZE);
        report.resize(quillbox::ctaphid::REPORT_SIZE, 0);
        return report;
    }

  private:
    Input& input_;
};

class FramedKey : public quillbox::platform::HidDevice {
  public:
    explicit FramedKey(Input& input) : input_(input) {}

    std::size_t write(quillbox::ByteView report) override {
        take(report);
        return report.size();
    }

  private:
    void take(quillbox::ByteView report) {
        using namespace quillbox::ctaphid;
        auto packet = parse_packet(report.subspan(1));
        if (packet.initialization)
            request_.emplace(packet);
        else if (request_)
            request_->add(packet);
        if (!request_ || !request_->complete())
            return;
        auto command = request_->command();
        auto payload = request_->take();
        request_.reset();
        if (command == command::INIT) {
            quillbox::Bytes answer(payload.begin(), payload.end());
            for (int shift = 24; shift >= 0; shift -= 8)
                answer.push_back(static_cast<std::uint8_t>(CHANNEL >> shift));
            answer.insert(answer.end(), {2, 1, 8, 2, 0x05});
            queue(BROADCAST_CHANNEL, command::INIT, answer);
            return;
        }
        // How the key answers: mostly the next chunk, sometimes an error or a keep-alive first.
        switch (input_.byte() % 8) {
            case 0:
                queue(CHANNEL, command::ERROR, quillbox::Bytes{input_.byte()});
                return;
            case 1:
                queue(CHANNEL, command::KEEPALIVE, quillbox::Bytes{input_.byte()});
                break;
            default:
                break;
        }
        auto answer = input_.chunk();
        if (answer.size() > MAX_MESSAGE_SIZE)
            answer.resize(MAX_MESSAGE_SIZE);
        queue(CHANNEL, command, answer);
    }

  public:
    std::optional<quillbox::Bytes> read(std::chrono::milliseconds) override {
        if (pending_.empty())
            return std::nullopt;
        auto report = std::move(pending_.front());
        pending_.pop_front();
        return report;
    }

  private:
    void queue(std::uint32_t channel, std::uint8_t command, quillbox::ByteView payload) {
        for (const auto& report : quillbox::ctaphid::encode_message(channel, command, payload))
            pending_.emplace_back(report.begin(), report.end());
    }

    Input& input_;
    std::optional<quillbox::ctaphid::MessageAssembler> request_;
    std::deque<quillbox::Bytes> pending_;
};

// The descriptor of a Quillbox 3 in firmware mode.
inline quillbox::platform::HidDeviceInfo qb3_descriptor() {
    quillbox::platform::HidDeviceInfo info;
    info.path = "fuzz";
    info.vendor_id = 0x20A0;
    info.product_id = 0x42B2;
    info.usage_page = quillbox::ctaphid::FIDO_USAGE_PAGE;
    info.usage = 1;
    return info;
}

}  // namespace fuzzing
