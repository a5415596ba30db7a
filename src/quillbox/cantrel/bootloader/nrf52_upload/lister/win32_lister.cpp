// USB devices with serial ports on Windows: the present USB device interfaces from SetupAPI, each
// device's serial number matched through its container id and address in the USB enumeration
// key of the registry, and its ports from the "Device Parameters" keys of the device and of its
// interfaces. Built on Windows only.
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <devpropdef.h>
#include <objbase.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/nrf52_upload/lister/device_lister.hpp"

namespace quillbox::cantrel::nrf52 {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE
const GUID usb_device_interface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// DEVPKEY_Device_ContainerId
const DEVPROPKEY container_id_key = {
    {0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};
// DEVPKEY_Device_Address
const DEVPROPKEY address_key = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 30};

// Length in wide characters of the instance id buffer; SetupDiGetDeviceInstanceIdW fails for a
// longer id, and that device is skipped.
constexpr DWORD INSTANCE_ID_LENGTH = 1000;

// Converts UTF-16 to UTF-8 in two passes: the first call, with no buffer, returns the byte count,
// and the second fills a string of exactly that size. Empty input returns early because a zero
// length makes the conversion call fail. If the first call fails it returns 0, and the result is
// empty.
std::string narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// Lower-cases each wide char so that the GUID text from StringFromGUID2 and the registry's
// ContainerID compare without regard to case.
std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// An open registry key, closed with its scope.
class RegistryKey {
  public:
    RegistryKey(HKEY parent, const std::wstring& path) {
        // On failure key_ is left null, so the key tests false.
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    explicit operator bool() const { return key_ != nullptr; }
    HKEY handle() const { return key_; }

    std::optional<std::wstring> text(const wchar_t* name) const {
        DWORD type = 0;
        DWORD size = 0;
        // The first query passes no buffer and only learns the value's type and its size in bytes;
        // values that are not strings are rejected here.
        if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // One wide char more than the reported size guarantees a terminator even when the stored
        // value lacks one: 10 bytes give a buffer of 6 wide chars.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) != ERROR_SUCCESS)
            return std::nullopt;
        // Cuts at the first null, dropping the stored terminator and any padding.
        value.resize(wcsnlen(value.c_str(), value.size()));
        return value;
    }

    std::optional<DWORD> number(const wchar_t* name) const {
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof(value);
        // Only 4 bytes are offered, so a larger value fails the query, and like a value of another
        // type it yields nullopt.
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            return std::nullopt;
        return value;
    }

  private:
    HKEY key_ = nullptr;
};

// A device information set, destroyed with its scope.
class DeviceSet {
  public:
    // Holds only present devices that expose the USB device interface; on failure the set is
    // INVALID_HANDLE_VALUE and tests false.
    DeviceSet()
        : set_(SetupDiGetClassDevsW(&usb_device_interface, nullptr, nullptr,
                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~DeviceSet() {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    explicit operator bool() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO handle() const { return set_; }

  private:
    HDEVINFO set_;
};

// Vid and pid are inserted as taken from the instance id: "239A" and "0029" give
// "...\\Enum\\USB\\VID_239A&PID_0029".
std::wstring usb_key(const std::wstring& vid, const std::wstring& pid) {
    return L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_" + vid + L"&PID_" + pid;
}

// The registry subkey whose container id and address are the device's: its name is the serial
// number.
std::optional<std::wstring> get_serial_serial_no(HDEVINFO set, SP_DEVINFO_DATA& info,
                                                 const std::wstring& vid, const std::wstring& pid) {
    GUID container{};
    DEVPROPTYPE type = 0;
    // Both properties must fit their fixed-size buffers; if either cannot be read, the device gets
    // no serial number and is skipped.
    if (!SetupDiGetDevicePropertyW(set, &info, &container_id_key, &type,
                                   reinterpret_cast<PBYTE>(&container), sizeof(container), nullptr,
                                   0))
        return std::nullopt;
    UINT32 address = 0;
    if (!SetupDiGetDevicePropertyW(set, &info, &address_key, &type,
                                   reinterpret_cast<PBYTE>(&address), sizeof(address), nullptr, 0))
        return std::nullopt;
    // 40 wide chars hold the 38-char braced GUID text plus its terminator; StringFromGUID2 returns
    // 0 when the buffer is too small.
    wchar_t container_text[40] = {};
    if (StringFromGUID2(container, container_text, 40) == 0)
        return std::nullopt;
    const auto wanted_container = lower(container_text);

    RegistryKey device_key(HKEY_LOCAL_MACHINE, usb_key(vid, pid));
    if (!device_key)
        return std::nullopt;
    // Walks the subkeys of the VID/PID key, each a candidate device instance. A subkey whose name
    // cannot be read is skipped and the index still advances. The walk ends with nullopt when no
    // subkey matches.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // In characters; on return it holds the name's length without the terminator, which sizes
        // the returned string.
        DWORD length = 256;
        auto status = RegEnumKeyExW(device_key.handle(), index, name, &length, nullptr, nullptr,
                                    nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return std::nullopt;
        if (status != ERROR_SUCCESS)
            continue;
        RegistryKey candidate(device_key.handle(), name);
        if (!candidate)
            continue;
        auto candidate_container = candidate.text(L"ContainerID");
        auto candidate_address = candidate.number(L"Address");
        if (!candidate_container || !candidate_address)
            continue;
        // Container ids are lower-cased on both sides, and the address must match exactly; the
        // first matching subkey wins.
        if (lower(*candidate_container) == wanted_container && *candidate_address == address)
            return std::wstring(name, length);
    }
}

// The port names that SERIALCOMM lists, or none when it cannot be read (every port counts).
std::optional<std::set<std::wstring>> active_ports() {
    // SERIALCOMM's values have port names such as COM3 as their data.
    RegistryKey serialcomm(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
    if (!serialcomm)
        return std::nullopt;
    std::set<std::wstring> ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD name_length = 256;
        wchar_t data[256] = {};
        // One wide char is held back, and the buffer starts zeroed, so the data always stays
        // null-terminated.
        DWORD data_size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        auto status = RegEnumValueW(serialcomm.handle(), index, name, &name_length, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // A value that fails to read, for example because it is too long, or is not a string is
        // skipped without ending the walk.
        if (status == ERROR_SUCCESS && type == REG_SZ)
            ports.insert(std::wstring(data, wcsnlen(data, 256)));
    }
    return ports;
}

std::vector<std::string> list_all_com_ports(const std::wstring& vid, const std::wstring& pid,
                                            const std::wstring& serial) {
    std::vector<std::string> ports;
    // The device's instance key, named by its serial number under the VID/PID key.
    RegistryKey device(HKEY_LOCAL_MACHINE, usb_key(vid, pid) + L"\\" + serial);
    if (!device)
        return ports;
    // Without ParentIdPrefix the interface keys cannot be built, and the device gets no ports at
    // all, not even its own PortName.
    auto parent = device.text(L"ParentIdPrefix");
    if (!parent)
        return ports;

    RegistryKey own(HKEY_LOCAL_MACHINE,
                    usb_key(vid, pid) + L"\\" + serial + L"\\Device Parameters");
    // The device's own port is not checked against SERIALCOMM, unlike the interface ports below.
    if (own) {
        if (auto name = own.text(L"PortName"))
            ports.push_back(narrow(*name));
    }

    auto active = active_ports();
    for (unsigned interface_number = 0;; ++interface_number) {
        wchar_t mi[8];
        wchar_t suffix[8];
        // Interface 1 gives "01" for the MI part and "0001" for the instance suffix.
        swprintf(mi, 8, L"%02u", interface_number);
        swprintf(suffix, 8, L"%04u", interface_number);
        // For example, "...\\USB\\VID_239A&PID_0029&MI_01\\<prefix>&0001\\Device Parameters".
        RegistryKey parameters(HKEY_LOCAL_MACHINE, usb_key(vid, pid) + L"&MI_" + mi + L"\\" +
                                                       *parent + L"&" + suffix +
                                                       L"\\Device Parameters");
        // The loop stops at the first interface number without a key, so interfaces after a gap
        // are not looked at.
        if (!parameters)
            break;
        auto name = parameters.text(L"PortName");
        // A port is kept when SERIALCOMM lists it, or when SERIALCOMM could not be read.
        if (name && (!active || active->contains(*name)))
            ports.push_back(narrow(*name));
    }
    return ports;
}

}  // namespace

std::vector<EnumeratedDevice> Win32Lister::enumerate() {
    std::vector<EnumeratedDevice> devices;
    DeviceSet set;
    if (!set)
        return devices;
    // Stops at ERROR_NO_MORE_ITEMS; any other failure skips that index and moves on.
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof(info);
        if (!SetupDiEnumDeviceInfo(set.handle(), index, &info)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS)
                break;
            continue;
        }
        std::wstring instance(INSTANCE_ID_LENGTH, L'\0');
        if (!SetupDiGetDeviceInstanceIdW(set.handle(), &info, instance.data(), INSTANCE_ID_LENGTH,
                                         nullptr))
            continue;
        // Trims the buffer to the id's real length.
        instance.resize(wcsnlen(instance.c_str(), instance.size()));
        // USB\VID_vvvv&PID_pppp\...
        if (instance.size() < 21)
            continue;
        // "USB\\VID_" is 8 chars, so vid is at 8..11; "&PID_" adds 5, so pid is at 17..20, which
        // is why at least 21 chars are needed.
        auto vid = instance.substr(8, 4);
        auto pid = instance.substr(17, 4);
        auto serial = get_serial_serial_no(set.handle(), info, vid, pid);
        if (!serial)
            continue;
        // A device with no ports is left out, so every listed device has at least one port.
        auto ports = list_all_com_ports(vid, pid, *serial);
        if (ports.empty())
            continue;
        devices.emplace_back(narrow(vid), narrow(pid), narrow(*serial), std::move(ports));
    }
    return devices;
}

}  // namespace quillbox::cantrel::nrf52

#endif  // _WIN32
