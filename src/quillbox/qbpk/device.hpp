#pragma once
// The Quillbox Passkey running its firmware.

#include <memory>
#include <string>
#include <vector>

#include "quillbox/cantrel/device.hpp"

namespace quillbox::qbpk {

class QBPK final : public cantrel::CantrelDevice {
  public:
    Model model() const override { return Model::QBPK; }
    std::uint16_t pid() const override { return cantrel::detail::PID_QBPK_DEVICE; }
    std::string name() const override { return "Quillbox Passkey"; }

    // Takes an open CTAPHID connection: checks its ids and asks for the status once.
    static std::unique_ptr<QBPK> from_device(std::unique_ptr<ctaphid::Connection> device);
    // Every Quillbox Passkey in firmware mode, opened.
    static std::vector<std::unique_ptr<QBPK>> list();
    // The Quillbox Passkey in firmware mode at `path`, or null.
    static std::unique_ptr<QBPK> open(const std::string& path);

  private:
    explicit QBPK(std::unique_ptr<ctaphid::Connection> device);
};

}  // namespace quillbox::qbpk
