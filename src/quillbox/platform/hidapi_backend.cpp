// The HID seam over hidapi (the hidraw variant on Linux).
//
// hidapi keeps process-wide state: hid_init runs once, on first use, and hid_exit only when the
// last backend and the last open device are gone, which in practice is at process end. Every
// backend and device therefore shares one reference to the library's lifetime.
//
// Enumerating, opening and the global error text (hid_error(NULL)) use that shared state and are
// not thread-safe, while the hot-plug thread, the scans and the workers list and open keys at the
// same time: those calls take one lock. Reads and writes of open devices stay parallel.
#include <hidapi.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

namespace {

class HidapiLibrary {
  public:
    HidapiLibrary() {
        if (hid_init() != 0)
            throw IoError("Failed to initialise the HID library", EIO);
    }
    ~HidapiLibrary() { hid_exit(); }
    HidapiLibrary(const HidapiLibrary&) = delete;
    HidapiLibrary& operator=(const HidapiLibrary&) = delete;
};

// Held around every hidapi call that touches the library's global state.
std::mutex& global_state() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<HidapiLibrary> library() {
    static std::mutex mutex;
    static std::shared_ptr<HidapiLibrary> instance;
    std::lock_guard lock(mutex);
    if (!instance)
        instance = std::make_shared<HidapiLibrary>();
    return instance;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// hidapi reports texts as wide strings: UTF-32 on Linux and macOS, UTF-16 on Windows.
std::string from_wide(const wchar_t* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        auto unit = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            if (unit >= 0xD800 && unit < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
                ++p;
            }
        }
        if (unit > 0x10FFFF || (unit >= 0xD800 && unit < 0xE000))
            unit = 0xFFFD;
        append_utf8(out, unit);
    }
    return out;
}

// A failed read or write on an open device almost always means that it left the bus; callers
// recognise that as an input/output failure with EIO, whatever errno the platform left behind.
int device_errno() {
    int code = errno;
    return code == 0 || code == ENODEV || code == EPIPE || code == ESHUTDOWN ? EIO : code;
}

struct HidDeviceCloser {
    void operator()(hid_device* device) const { hid_close(device); }
};

class HidapiDevice final : public HidDevice {
  public:
    HidapiDevice(std::shared_ptr<HidapiLibrary> library, hid_device* device, std::string path)
        : library_(std::move(library)), device_(device), path_(std::move(path)) {}

    void write(ByteView report) override {
        errno = 0;
        int written = hid_write(device_.get(), report.data(), report.size());
        if (written < 0) {
            int code = device_errno();
            throw IoError(fmt::format("Failed to write to the HID device {}: {}", path_,
                                      from_wide(hid_error(device_.get()))),
                          code);
        }
    }

    std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
        Bytes report(REPORT_BUFFER_SIZE);
        errno = 0;
        int wait =
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT32_MAX));
        int count =
            hid_read_timeout(device_.get(), report.data(), report.size(), wait < 0 ? 0 : wait);
        // A signal that cut the wait short (Ctrl-C, whose handler asks the waiting request to
        // stop) is no failure of the device: nothing came in this slice of the wait.
        if (count < 0 && errno == EINTR)
            return std::nullopt;
        if (count < 0) {
            int code = device_errno();
            throw IoError(fmt::format("Failed to read from the HID device {}: {}", path_,
                                      from_wide(hid_error(device_.get()))),
                          code);
        }
        if (count == 0)
            return std::nullopt;
        report.resize(static_cast<std::size_t>(count));
        return report;
    }

  private:
    // Large enough for any report of the devices we talk to (64 bytes for CTAPHID and MCU boot).
    static constexpr std::size_t REPORT_BUFFER_SIZE = 1024;

    std::shared_ptr<HidapiLibrary> library_;
    std::unique_ptr<hid_device, HidDeviceCloser> device_;
    std::string path_;
};

struct EnumerationFree {
    void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};

class HidapiBackend final : public HidBackend {
  public:
    HidapiBackend() : library_(library()) {}

    std::vector<HidDeviceInfo> enumerate(std::uint16_t vendor_id,
                                         std::uint16_t product_id) override {
        std::lock_guard lock(global_state());
        std::unique_ptr<hid_device_info, EnumerationFree> list(
            hid_enumerate(vendor_id, product_id));
        std::vector<HidDeviceInfo> devices;
        for (const hid_device_info* entry = list.get(); entry != nullptr; entry = entry->next) {
            HidDeviceInfo info;
            info.path = entry->path != nullptr ? entry->path : "";
            info.vendor_id = entry->vendor_id;
            info.product_id = entry->product_id;
            info.serial_number = from_wide(entry->serial_number);
            info.product_string = from_wide(entry->product_string);
            info.usage_page = entry->usage_page;
            info.usage = entry->usage;
            devices.push_back(std::move(info));
        }
        return devices;
    }

    std::unique_ptr<HidDevice> open(const std::string& path) override {
        std::lock_guard lock(global_state());
        errno = 0;
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            int code = errno != 0 ? errno : ENOENT;
            throw IoError(fmt::format("Failed to open the HID device {}: {}", path,
                                      from_wide(hid_error(nullptr))),
                          code);
        }
        return std::make_unique<HidapiDevice>(library_, device, path);
    }

  private:
    std::shared_ptr<HidapiLibrary> library_;
};

}  // namespace

std::shared_ptr<HidBackend> make_hidapi_backend() {
    return std::make_shared<HidapiBackend>();
}

}  // namespace quillbox::platform
