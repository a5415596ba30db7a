#pragma once
// The Quillbox 3 running its firmware.

#include <memory>
#include <string>
#include <vector>

#include "quillbox/cantrel/device.hpp"

namespace quillbox::qb3 {

class QB3 final : public cantrel::CantrelDevice {
  public:
    Model model() const override { return Model::QB3; }
    std::uint16_t pid() const override { return cantrel::detail::PID_QB3_DEVICE; }
    std::string name() const override { return "Quillbox 3"; }

    // Takes an open CTAPHID connection: checks its ids and asks for the status once.
    static std::unique_ptr<QB3> from_device(std::unique_ptr<ctaphid::Connection> device);
    // Every Quillbox 3 in firmware mode, opened.
    static std::vector<std::unique_ptr<QB3>> list();
    // The Quillbox 3 in firmware mode at `path`, or null.
    static std::unique_ptr<QB3> open(const std::string& path);

  private:
    explicit QB3(std::unique_ptr<ctaphid::Connection> device);
};

}  // namespace quillbox::qb3
