#pragma once
// Fakes of the HID seam for protocol tests:
//   - report builders that frame CTAPHID packets by hand (independently of the library's encoder);
//   - ScriptedHidDevice: plays a recorded exchange (reports out and in, in order) and records
//     every write;
//   - FaultyHidDevice: passes reports through until the n-th, then fails as a vanished device;
//   - FakeKey: a key that speaks CTAPHID and answers every request through a handler;
//   - FakeHidBackend: enumerates descriptors and opens devices by path.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/hid.hpp"

namespace fake {

using quillbox::Bytes;
using quillbox::ByteView;

inline constexpr std::uint32_t BROADCAST = 0xFFFFFFFF;

// Bytes from hexadecimal text that may be spaced for reading: "00 40 00 41".
inline Bytes hex(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    return quillbox::from_hex(digits);
}

inline void put_channel(Bytes& report, std::uint32_t channel) {
    report.push_back(static_cast<std::uint8_t>(channel >> 24));
    report.push_back(static_cast<std::uint8_t>(channel >> 16));
    report.push_back(static_cast<std::uint8_t>(channel >> 8));
    report.push_back(static_cast<std::uint8_t>(channel));
}

// An initialisation packet announcing `length` bytes, carrying `data` (zero-padded to 64).
inline Bytes init_packet(std::uint32_t channel, std::uint8_t command, std::size_t length,
                         ByteView data = {}) {
    Bytes report;
    put_channel(report, channel);
    report.push_back(static_cast<std::uint8_t>(0x80 | command));
    report.push_back(static_cast<std::uint8_t>(length >> 8));
    report.push_back(static_cast<std::uint8_t>(length));
    report.insert(report.end(), data.begin(), data.end());
    report.resize(64, 0);
    return report;
}

inline Bytes cont_packet(std::uint32_t channel, std::uint8_t sequence, ByteView data) {
    Bytes report;
    put_channel(report, channel);
    report.push_back(sequence);
    report.insert(report.end(), data.begin(), data.end());
    report.resize(64, 0);
    return report;
}

// A whole message as reports: 57 data bytes in the first, 59 in each continuation.
inline std::vector<Bytes> message(std::uint32_t channel, std::uint8_t command, ByteView payload) {
    std::vector<Bytes> reports;
    std::size_t first = std::min<std::size_t>(payload.size(), 57);
    reports.push_back(init_packet(channel, command, payload.size(), payload.first(first)));
    std::uint8_t sequence = 0;
    for (std::size_t at = first; at < payload.size(); at += 59) {
        std::size_t n = std::min<std::size_t>(payload.size() - at, 59);
        reports.push_back(cont_packet(channel, sequence++, payload.subspan(at, n)));
    }
    return reports;
}

// What the host writes: report id 0, then the 64-byte report.
inline Bytes host_report(const Bytes& report) {
    Bytes out{0};
    out.insert(out.end(), report.begin(), report.end());
    return out;
}

inline Bytes nonce_bytes(std::uint8_t seed) {
    Bytes nonce;
    for (std::uint8_t i = 0; i < 8; ++i)
        nonce.push_back(static_cast<std::uint8_t>(seed + i));
    return nonce;
}

// The 17-byte INIT answer payload.
inline Bytes init_answer(ByteView nonce, std::uint32_t channel, std::uint8_t capabilities = 0x05) {
    Bytes payload(nonce.begin(), nonce.end());
    put_channel(payload, channel);
    payload.insert(payload.end(), {2, 1, 2, 3, capabilities});
    return payload;
}

// Plays a recorded exchange. Steps run in order: an outgoing step expects the host's next write
// (report id included), an incoming step is delivered by the next read once every earlier
// outgoing step happened. A read with nothing to deliver waits out its time-out.
class ScriptedHidDevice : public quillbox::platform::HidDevice {
  public:
    struct Step {
        enum Kind { Out, In, Vanish } kind;
        Bytes report;

        // The host writes this 64-byte report (after report id 0).
        static Step out(const Bytes& report64) { return {Out, host_report(report64)}; }
        // The key sends this report.
        static Step in(Bytes report) { return {In, std::move(report)}; }
        // The device leaves the bus: every later read and write fails.
        static Step vanish() { return {Vanish, {}}; }
    };

    explicit ScriptedHidDevice(std::vector<Step> steps) : steps_(std::move(steps)) {}

    std::size_t write(ByteView report) override {
        check_vanished();
        written.emplace_back(report.begin(), report.end());
        if (position_ < steps_.size() && steps_[position_].kind == Step::Out) {
            EXPECT_EQ(quillbox::to_hex(written.back()), quillbox::to_hex(steps_[position_].report))
                << "write #" << written.size();
            ++position_;
        } else {
            unexpected_writes++;
        }
        return report.size();
    }

    std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
        check_vanished();
        if (position_ < steps_.size() && steps_[position_].kind == Step::In)
            return steps_[position_++].report;
        std::this_thread::sleep_for(timeout);
        return std::nullopt;
    }

    bool finished() const { return position_ == steps_.size(); }

    std::vector<Bytes> written;
    int unexpected_writes = 0;

  private:
    void check_vanished() {
        if (position_ < steps_.size() && steps_[position_].kind == Step::Vanish)
            throw quillbox::IoError("device vanished", EIO);
    }

    std::vector<Step> steps_;
    std::size_t position_ = 0;
};

// Passes reports (writes and reads that deliver) through to `inner` until the n-th (1-based),
// which fails as if the device had left the bus.
class FaultyHidDevice : public quillbox::platform::HidDevice {
  public:
    FaultyHidDevice(std::unique_ptr<quillbox::platform::HidDevice> inner, int fail_at,
                    int error_number = EIO)
        : inner_(std::move(inner)), fail_at_(fail_at), error_number_(error_number) {}

    std::size_t write(ByteView report) override {
        fail_if_due();
        ++reports_;
        return inner_->write(report);
    }

    // A read fails as soon as the report it would deliver is the n-th.
    std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
        fail_if_due();
        auto report = inner_->read(timeout);
        if (report)
            ++reports_;
        return report;
    }

  private:
    void fail_if_due() const {
        if (reports_ + 1 >= fail_at_)
            throw quillbox::IoError("device vanished", error_number_);
    }

    std::unique_ptr<quillbox::platform::HidDevice> inner_;
    int fail_at_;
    int error_number_;
    int reports_ = 0;
};

// A key speaking CTAPHID: allocates channels, reassembles requests and answers each through the
// handler. Every open() gives a port of its own; answers go to the port that asked.
class FakeKey {
  public:
    struct Reply {
        enum Kind { Answer, Error, Vanish, Silence } kind = Answer;
        Bytes payload;
        std::uint8_t error = 0;
        std::vector<std::uint8_t> keepalives;  // KEEPALIVE status bytes sent before the reply
        int error_number = EIO;                // Vanish: the errno of the failures that follow

        static Reply answer(Bytes payload) { return {Answer, std::move(payload), 0, {}}; }
        static Reply failure(std::uint8_t code) { return {Error, {}, code, {}}; }
        static Reply vanish(int error_number = EIO) { return {Vanish, {}, 0, {}, error_number}; }
        static Reply silence() { return {Silence, {}, 0, {}}; }
        Reply& after_keepalives(std::vector<std::uint8_t> statuses) {
            keepalives = std::move(statuses);
            return *this;
        }
    };
    using Handler = std::function<Reply(std::uint8_t command, const Bytes& payload)>;

    struct Request {
        std::uint8_t command;
        Bytes payload;
    };

    explicit FakeKey(Handler handler) : handler_(std::move(handler)) {}

    class Port : public quillbox::platform::HidDevice {
      public:
        explicit Port(FakeKey& key) : key_(key) { ++key_.open_ports; }
        ~Port() override { --key_.open_ports; }

        std::size_t write(ByteView report) override {
            key_.check_present();
            if (report.size() != 65 || report[0] != 0)
                ADD_FAILURE() << "bad output report of " << report.size() << " bytes";
            else
                key_.receive(*this, Bytes(report.begin() + 1, report.end()));
            return report.size();
        }

        std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
            key_.check_present();
            if (inbox_.empty()) {
                std::this_thread::sleep_for(timeout);
                return std::nullopt;
            }
            Bytes report = std::move(inbox_.front());
            inbox_.pop_front();
            return report;
        }

      private:
        friend class FakeKey;
        FakeKey& key_;
        std::deque<Bytes> inbox_;
        std::uint32_t channel_ = 0;
        std::uint8_t command_ = 0;
        std::size_t expected_ = 0;
        Bytes assembling_;
    };

    std::unique_ptr<quillbox::platform::HidDevice> open() {
        if (gone_)
            throw quillbox::IoError("No such device", ENOENT);
        return std::make_unique<Port>(*this);
    }

    void unplug() { gone_ = true; }

    std::vector<Request> requests;  // every complete request but INIT
    int open_ports = 0;

  private:
    void check_present() const {
        if (gone_)
            throw quillbox::IoError("device vanished", gone_errno_);
    }

    void send(Port& port, std::uint32_t channel, std::uint8_t command, ByteView payload) {
        for (auto& report : message(channel, command, payload))
            port.inbox_.push_back(std::move(report));
    }

    void receive(Port& port, Bytes report) {
        std::uint32_t channel = quillbox::read_be32(ByteView(report).first(4));
        if (report[4] & 0x80) {
            port.channel_ = channel;
            port.command_ = report[4] & 0x7F;
            port.expected_ = quillbox::read_be16(ByteView(report).subspan(5, 2));
            port.assembling_.assign(report.begin() + 7,
                                    report.begin() + 7 + std::min<std::size_t>(port.expected_, 57));
        } else {
            std::size_t n = std::min<std::size_t>(port.expected_ - port.assembling_.size(), 59);
            port.assembling_.insert(port.assembling_.end(), report.begin() + 5,
                                    report.begin() + 5 + n);
        }
        if (port.assembling_.size() < port.expected_)
            return;
        Bytes payload = std::move(port.assembling_);
        port.assembling_.clear();
        if (port.command_ == 0x06) {
            send(port, channel, 0x06, init_answer(payload, next_channel_++));
            return;
        }
        requests.push_back({port.command_, payload});
        Reply reply = handler_(port.command_, payload);
        for (std::uint8_t status : reply.keepalives)
            send(port, channel, 0x3B, Bytes{status});
        switch (reply.kind) {
            case Reply::Answer:
                send(port, channel, port.command_, reply.payload);
                break;
            case Reply::Error:
                send(port, channel, 0x3F, Bytes{reply.error});
                break;
            case Reply::Vanish:
                gone_ = true;
                gone_errno_ = reply.error_number;
                break;
            case Reply::Silence:
                break;
        }
    }

    Handler handler_;
    std::uint32_t next_channel_ = 0x10000001;
    bool gone_ = false;
    int gone_errno_ = EIO;
};

// Enumerates fixed descriptors and opens devices through per-path factories.
class FakeHidBackend : public quillbox::platform::HidBackend {
  public:
    using Factory = std::function<std::unique_ptr<quillbox::platform::HidDevice>()>;

    void add(quillbox::platform::HidDeviceInfo info, Factory factory) {
        if (factory)
            factories_[info.path] = std::move(factory);
        devices_.push_back(std::move(info));
    }

    // Like a platform whose enumeration ignores the ids asked for.
    bool ignore_filter = false;

    void remove(const std::string& path) {
        std::erase_if(devices_, [&](const auto& info) { return info.path == path; });
        factories_.erase(path);
    }

    std::vector<quillbox::platform::HidDeviceInfo> enumerate(std::uint16_t vendor_id,
                                                             std::uint16_t product_id) override {
        std::vector<quillbox::platform::HidDeviceInfo> found;
        for (const auto& info : devices_) {
            bool match = (vendor_id == 0 || info.vendor_id == vendor_id) &&
                         (product_id == 0 || info.product_id == product_id);
            if (match || ignore_filter)
                found.push_back(info);
        }
        return found;
    }

    std::unique_ptr<quillbox::platform::HidDevice> open(const std::string& path) override {
        auto it = factories_.find(path);
        if (it == factories_.end() || !it->second)
            throw quillbox::IoError("No such device " + path, ENOENT);
        ++opened;
        return it->second();
    }

    int opened = 0;

  private:
    std::vector<quillbox::platform::HidDeviceInfo> devices_;
    std::map<std::string, Factory> factories_;
};

inline quillbox::platform::HidDeviceInfo fido_descriptor(std::string path, std::uint16_t vid,
                                                         std::uint16_t pid) {
    quillbox::platform::HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = vid;
    info.product_id = pid;
    info.product_string = "Test key";
    info.usage_page = 0xF1D0;
    info.usage = 0x01;
    return info;
}

}  // namespace fake
