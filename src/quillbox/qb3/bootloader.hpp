#pragma once
// The Quillbox 3 in its bootloader: on the LPC55 a USB HID device, on the nRF52 a serial port.

#include <memory>
#include <string>
#include <vector>

#include "quillbox/cantrel/bootloader/lpc55.hpp"
#include "quillbox/cantrel/bootloader/nrf52.hpp"

namespace quillbox::qb3 {

class QB3Bootloader : public virtual cantrel::CantrelBootloader {
  public:
    Model model() const override { return Model::QB3; }

    // Every Quillbox 3 bootloader, unconnected: the LPC55 ones, then the nRF52 ones.
    static std::vector<std::unique_ptr<QB3Bootloader>> list();
    // The bootloader at `path` (LPC55 tried first), or null.
    static std::unique_ptr<QB3Bootloader> open(const std::string& path);
};

class QB3BootloaderLpc55 final : public cantrel::CantrelBootloaderLpc55, public QB3Bootloader {
  public:
    std::uint16_t pid() const override { return cantrel::detail::PID_QB3_LPC55_BOOTLOADER; }
    std::string name() const override { return "Quillbox 3 Bootloader (LPC55)"; }

    static std::vector<std::unique_ptr<QB3BootloaderLpc55>> list();
    static std::unique_ptr<QB3BootloaderLpc55> open(const std::string& path);

  private:
    friend class cantrel::CantrelBootloaderLpc55;
    explicit QB3BootloaderLpc55(platform::HidDeviceInfo descriptor)
        : cantrel::CantrelBootloaderLpc55(std::move(descriptor)) {}
};

class QB3BootloaderNrf52 final : public cantrel::CantrelBootloaderNrf52, public QB3Bootloader {
  public:
    std::uint16_t pid() const override { return cantrel::detail::PID_QB3_NRF52_BOOTLOADER; }
    std::string name() const override { return "Quillbox 3 Bootloader (NRF52)"; }
    std::vector<SignatureKey> signature_keys() const override;

    static std::vector<std::unique_ptr<QB3BootloaderNrf52>> list();
    static std::unique_ptr<QB3BootloaderNrf52> open(const std::string& path);

  private:
    friend class cantrel::CantrelBootloaderNrf52;
    QB3BootloaderNrf52(std::string path, std::optional<Uuid> uuid)
        : cantrel::CantrelBootloaderNrf52(std::move(path), uuid) {}
};

}  // namespace quillbox::qb3
