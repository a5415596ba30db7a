/*
 * Connects libfido2 to the platform's HID seam through four C callbacks, opens a key, reads its
 * getInfo into Info and turns libfido2 statuses into the library's exceptions. The Fido2Device
 * constructor initialises libfido2 once, creates the libfido2 device and installs SEAM_IO and the
 * time-out. open() then calls fido_dev_open, which calls io_open with the path, and reads getInfo
 * once. Afterwards libfido2 moves every report through io_read and io_write on the IoHandle that
 * io_open returned.
 */
#include "quillbox/fido2/device.hpp"

#include <fido.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/platform.hpp"

namespace quillbox::fido2 {

namespace {

// A function-local static, so the logger is built on first use.
const logging::Logger& logger() {
    static const logging::Logger instance("quillbox.fido2");
    return instance;
}

// The handle libfido2 keeps between its I/O calls: one open device of the HID seam. The
// functions below are called from C and so never let a failure escape.
struct IoHandle {
    std::unique_ptr<platform::HidDevice> device;
};

// libfido2 asks to wait without limit only when no time-out is set; ours always sets one.
constexpr std::chrono::milliseconds UNBOUNDED_READ_LIMIT{60000};

// libfido2 keeps the returned IoHandle and passes it back to io_close, io_read and io_write;
// nullptr tells it the open failed.
void* io_open(const char* path) {
    try {
        auto backend = platform::current().hid;
        return new IoHandle{backend->open(path)};
    } catch (const std::exception& e) {
        logger().debug("fido2: cannot open {}: {}", path, e.what());
        return nullptr;
    }
}

// Destroys the IoHandle from io_open and with it the HidDevice it owns.
void io_close(void* handle) {
    delete static_cast<IoHandle*>(handle);
}

// A negative `ms` becomes the 60000 ms limit. The result is the number of bytes copied, at most
// `length`: a 64-byte report read into a 32-byte buffer gives 32 and the rest is dropped. An empty
// read or any exception gives -1.
int io_read(void* handle, unsigned char* buffer, std::size_t length, int ms) {
    auto* io = static_cast<IoHandle*>(handle);
    try {
        auto timeout = ms < 0 ? UNBOUNDED_READ_LIMIT : std::chrono::milliseconds(ms);
        auto report = io->device->read(timeout);
        if (!report)
            return -1;
        std::size_t n = std::min(length, report->size());
        std::copy_n(report->begin(), n, buffer);
        return static_cast<int>(n);
    } catch (const std::exception& e) {
        logger().debug("fido2: read failed: {}", e.what());
        return -1;
    }
}

// The whole buffer goes to one write; success reports all of `length` as written, any exception
// -1.
int io_write(void* handle, const unsigned char* data, std::size_t length) {
    auto* io = static_cast<IoHandle*>(handle);
    try {
        io->device->write(ByteView(data, length));
        return static_cast<int>(length);
    } catch (const std::exception& e) {
        logger().debug("fido2: write failed: {}", e.what());
        return -1;
    }
}

// Members in the order of fido_dev_io_t: open, close, read, write.
constexpr fido_dev_io_t SEAM_IO = {io_open, io_close, io_read, io_write};

// call_once runs fido_init a single time even when devices are created from several threads.
void initialise_library() {
    static std::once_flag once;
    std::call_once(once, [] { fido_init(0); });
}

// A null entry becomes an empty string rather than being skipped, so indices stay aligned with
// parallel arrays such as the option values.
std::vector<std::string> texts(char** items, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(items[i] != nullptr ? items[i] : "");
    return out;
}

struct InfoDeleter {
    // fido_cbor_info_free takes the address of the pointer.
    void operator()(fido_cbor_info_t* info) const { fido_cbor_info_free(&info); }
};

}  // namespace

// Linear search in the key's order; if a name repeats, the first entry wins.
std::optional<bool> Info::option(std::string_view name) const {
    for (const auto& [key, value] : options) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Statuses 1 to 255 are CTAP codes from the key: 0x31 becomes CtapError(0x31). Negative libfido2
// codes become IoError with EIO for a failed send or receive, ValueError for an answer that is not
// valid CBOR, and Error otherwise, with fido_strerr's text.
void check(int status, std::string_view operation) {
    if (status == FIDO_OK)
        return;
    if (status > 0 && status <= 0xFF)
        throw CtapError(static_cast<std::uint8_t>(status));
    std::string text = fmt::format("{} failed: {}", operation, fido_strerr(status));
    if (status == FIDO_ERR_TX || status == FIDO_ERR_RX)
        throw IoError(text, EIO);
    if (status == FIDO_ERR_RX_NOT_CBOR || status == FIDO_ERR_RX_INVALID_CBOR)
        throw ValueError(text);
    throw Error(text);
}

void Fido2Device::DeviceDeleter::operator()(fido_dev* device) const {
    // Closing comes before freeing the handle.
    fido_dev_close(device);  // does nothing when it was never opened
    fido_dev_free(&device);
}

// The I/O functions and the time-out are installed here, before open() calls fido_dev_open, which
// uses them.
Fido2Device::Fido2Device(std::string path, Options options) : path_(std::move(path)) {
    initialise_library();
    // A null handle from fido_dev_new is reported as std::bad_alloc.
    device_.reset(fido_dev_new());
    if (!device_)
        throw std::bad_alloc();
    check(fido_dev_set_io_functions(handle(), &SEAM_IO), "fido_dev_set_io_functions");
    check(fido_dev_set_timeout(handle(), static_cast<int>(options.timeout.count())),
          "fido_dev_set_timeout");
}

Fido2Device::~Fido2Device() = default;

std::unique_ptr<Fido2Device> Fido2Device::open(const std::string& path, Options options) {
    // Plain new because the constructor is private. The unique_ptr closes and frees the device if
    // a later step throws.
    std::unique_ptr<Fido2Device> device(new Fido2Device(path, options));
    int status = fido_dev_open(device->handle(), path.c_str());
    if (status != FIDO_OK)
        throw IoError(
            fmt::format("Failed to open the FIDO2 device at {}: {}", path, fido_strerr(status)),
            EIO);
    if (!fido_dev_is_fido2(device->handle()))
        throw ValueError(fmt::format("The key at {} does not support CTAP2", path));
    // Read once here; info() returns this stored copy, and read_info() alone asks the key again.
    device->info_ = device->read_info();
    return device;
}

Info Fido2Device::read_info() {
    // The unique_ptr frees the libfido2 structure on every path, including when check() throws.
    std::unique_ptr<fido_cbor_info_t, InfoDeleter> raw(fido_cbor_info_new());
    if (!raw)
        throw std::bad_alloc();
    check(fido_dev_get_cbor_info(handle(), raw.get()), "authenticatorGetInfo");
    const fido_cbor_info_t* ci = raw.get();
    Info info;
    info.versions = texts(fido_cbor_info_versions_ptr(ci), fido_cbor_info_versions_len(ci));
    info.extensions = texts(fido_cbor_info_extensions_ptr(ci), fido_cbor_info_extensions_len(ci));
    // Names and values are parallel arrays of the same length, so values[i] belongs to names[i].
    auto names = texts(fido_cbor_info_options_name_ptr(ci), fido_cbor_info_options_len(ci));
    const bool* values = fido_cbor_info_options_value_ptr(ci);
    for (std::size_t i = 0; i < names.size(); ++i)
        info.options.emplace_back(names[i], values[i]);
    const std::uint8_t* protocols = fido_cbor_info_protocols_ptr(ci);
    info.pin_protocols.assign(protocols, protocols + fido_cbor_info_protocols_len(ci));
    const unsigned char* aaguid = fido_cbor_info_aaguid_ptr(ci);
    info.aaguid.assign(aaguid, aaguid + fido_cbor_info_aaguid_len(ci));
    info.max_msg_size = fido_cbor_info_maxmsgsiz(ci);
    return info;
}

}  // namespace quillbox::fido2
