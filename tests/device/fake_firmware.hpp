#pragma once
// Keys of both models as the device layer sees them: a fake HID platform with firmware-mode keys
// whose admin app answers from tables, and bootloader-mode HID entries.

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "ctaphid/fake_hid.hpp"
#include "quillbox/platform/platform.hpp"

namespace fake {

// The firmware's answers: legacy commands by number, admin commands (inside 0x72) by their
// first payload byte. Commands without an entry get "invalid command", as old firmware does.
struct Firmware {
    using Reply = FakeKey::Reply;
    std::map<std::uint8_t, Reply> legacy;
    std::map<std::uint8_t, Reply> admin;
    std::map<std::uint8_t, Reply> apps;  // other vendor commands (0x70 secrets...)

    Firmware() {
        admin[0x80] = Reply::answer({0x00, 0x05, 0x01, 0x00, 0x01});
        legacy[0x08] = Reply::answer({});  // WINK
    }

    Reply operator()(std::uint8_t command, const Bytes& payload) const {
        const std::map<std::uint8_t, Reply>* table = &legacy;
        std::uint8_t key = command;
        if (command == 0x72 && !payload.empty()) {
            table = &admin;
            key = payload[0];
        } else if (command >= 0x70) {
            table = &apps;
        }
        auto it = table->find(key);
        return it != table->end() ? it->second : Reply::failure(0x01);
    }
};

// A fake platform installed for the test's lifetime.
class FakePlatform {
  public:
    FakePlatform()
        : backend_(std::make_shared<FakeHidBackend>()),
          scope_(quillbox::platform::Platform{backend_, {}}) {}

    // A firmware-mode key at `path`; the returned firmware and key stay valid for the test.
    Firmware& add_key(const std::string& path, std::uint16_t pid) {
        auto& entry = keys_.emplace_back();
        entry.firmware = std::make_unique<Firmware>();
        Firmware* firmware = entry.firmware.get();
        entry.key = std::make_unique<FakeKey>(
            [firmware](std::uint8_t c, const Bytes& p) { return (*firmware)(c, p); });
        FakeKey* key = entry.key.get();
        backend_->add(fido_descriptor(path, 0x20A0, pid), [key] { return key->open(); });
        by_path_[path] = key;
        return *firmware;
    }

    // A HID entry without CTAPHID (an LPC55 bootloader) at `path`.
    void add_hid(const std::string& path, std::uint16_t vid, std::uint16_t pid,
                 bool openable = true) {
        quillbox::platform::HidDeviceInfo info;
        info.path = path;
        info.vendor_id = vid;
        info.product_id = pid;
        info.product_string = "Bootloader";
        info.usage_page = 0xFF00;
        FakeHidBackend::Factory factory;
        if (openable)
            factory = [] {
                return std::make_unique<ScriptedHidDevice>(std::vector<ScriptedHidDevice::Step>{});
            };
        backend_->add(info, factory);
    }

    FakeKey& key(const std::string& path) { return *by_path_.at(path); }
    FakeHidBackend& backend() { return *backend_; }

  private:
    struct Entry {
        std::unique_ptr<Firmware> firmware;
        std::unique_ptr<FakeKey> key;
    };
    std::shared_ptr<FakeHidBackend> backend_;
    quillbox::platform::ScopedPlatform scope_;
    std::deque<Entry> keys_;
    std::map<std::string, FakeKey*> by_path_;
};

}  // namespace fake
