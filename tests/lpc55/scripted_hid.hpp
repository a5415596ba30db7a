#pragma once
// A single HID device whose answers a test scripts: every report the host writes is recorded,
// every read takes the next scripted report (an empty slot is a read that times out at once).
// A write reports the whole report taken unless the script says how many bytes went out.

#include <deque>
#include <memory>
#include <optional>

#include "quillbox/errors.hpp"
#include "quillbox/platform/platform.hpp"

namespace lpc55_test {

struct HidScript {
    std::vector<quillbox::Bytes> written;
    std::deque<std::optional<quillbox::Bytes>> replies;
    // What each write reports as written, when set (a short write).
    std::optional<std::size_t> written_count;
    int opened = 0;

    void reply(quillbox::Bytes report) { replies.emplace_back(std::move(report)); }
    void time_out() { replies.emplace_back(std::nullopt); }
    // The written reports with this report id.
    std::vector<quillbox::Bytes> frames(std::uint8_t id) const {
        std::vector<quillbox::Bytes> out;
        for (const auto& report : written)
            if (!report.empty() && report[0] == id)
                out.push_back(report);
        return out;
    }
};

class ScriptedHid final : public quillbox::platform::HidBackend {
  public:
    static constexpr const char* PATH = "/dev/hidraw3";

    std::shared_ptr<HidScript> script = std::make_shared<HidScript>();
    std::uint16_t product_id = 0x42DD;

    std::vector<quillbox::platform::HidDeviceInfo> enumerate(std::uint16_t vid,
                                                             std::uint16_t pid) override {
        if ((vid != 0 && vid != 0x20A0) || (pid != 0 && pid != product_id))
            return {};
        quillbox::platform::HidDeviceInfo info;
        info.path = PATH;
        info.vendor_id = 0x20A0;
        info.product_id = product_id;
        info.product_string = "Quillbox 3 Bootloader (LPC55)";
        return {info};
    }

    std::unique_ptr<quillbox::platform::HidDevice> open(const std::string& path) override {
        if (path != PATH)
            throw quillbox::IoError("No HID device at " + path, 2);
        ++script->opened;
        return std::make_unique<Device>(script);
    }

  private:
    class Device final : public quillbox::platform::HidDevice {
      public:
        explicit Device(std::shared_ptr<HidScript> script) : script_(std::move(script)) {}
        std::size_t write(quillbox::ByteView report) override {
            script_->written.emplace_back(report.begin(), report.end());
            return script_->written_count.value_or(report.size());
        }
        std::optional<quillbox::Bytes> read(std::chrono::milliseconds) override {
            if (script_->replies.empty())
                return std::nullopt;
            auto& front = script_->replies.front();
            if (!front) {
                script_->replies.pop_front();
                return std::nullopt;
            }
            quillbox::Bytes report = std::move(*front);
            script_->replies.pop_front();
            return report;
        }

      private:
        std::shared_ptr<HidScript> script_;
    };
};

// Installs a ScriptedHid as the process's HID backend while it lives.
class ScriptedPlatform {
  public:
    ScriptedPlatform() : scoped_(make()) {}
    HidScript& script() { return *backend_->script; }
    ScriptedHid& backend() { return *backend_; }

  private:
    quillbox::platform::Platform make() {
        backend_ = std::make_shared<ScriptedHid>();
        quillbox::platform::Platform platform;
        platform.hid = backend_;
        return platform;
    }
    std::shared_ptr<ScriptedHid> backend_;
    quillbox::platform::ScopedPlatform scoped_;
};

// A CMD_IN frame around a response packet: tag, flags 0, reserved, parameter count, words.
inline quillbox::Bytes response(std::uint8_t tag, std::initializer_list<std::uint32_t> words) {
    quillbox::Bytes report{3, 0, static_cast<std::uint8_t>(4 + 4 * words.size()), 0, tag,
                           0, 0, static_cast<std::uint8_t>(words.size())};
    for (auto word : words)
        for (int i = 0; i < 4; ++i)
            report.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return report;
}

inline quillbox::Bytes generic(std::uint32_t status, std::uint32_t command) {
    return response(0xA0, {status, command});
}

inline quillbox::Bytes property(std::initializer_list<std::uint32_t> words) {
    return response(0xA7, words);
}

}  // namespace lpc55_test
