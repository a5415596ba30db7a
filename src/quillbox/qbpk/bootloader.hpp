#pragma once
// The Quillbox Passkey in its nRF52 bootloader: a USB serial port.

#include <memory>
#include <string>
#include <vector>

#include "quillbox/cantrel/bootloader/nrf52.hpp"

namespace quillbox::qbpk {

class QBPKBootloader final : public cantrel::CantrelBootloaderNrf52 {
  public:
    Model model() const override { return Model::QBPK; }
    std::uint16_t pid() const override { return cantrel::detail::PID_QBPK_BOOTLOADER; }
    std::string name() const override { return "Quillbox Passkey Bootloader"; }
    std::vector<SignatureKey> signature_keys() const override;

    // Every Quillbox Passkey bootloader, unconnected.
    static std::vector<std::unique_ptr<QBPKBootloader>> list();
    // The bootloader whose port is exactly `path`, or null.
    static std::unique_ptr<QBPKBootloader> open(const std::string& path);

  private:
    friend class cantrel::CantrelBootloaderNrf52;
    QBPKBootloader(std::string path, std::optional<Uuid> uuid)
        : cantrel::CantrelBootloaderNrf52(std::move(path), uuid) {}
};

}  // namespace quillbox::qbpk
