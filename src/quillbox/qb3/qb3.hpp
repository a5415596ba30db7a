#pragma once
// Every Quillbox 3, whatever its mode.

#include <memory>
#include <string>
#include <vector>

#include "quillbox/cantrel/base.hpp"

namespace quillbox::qb3 {

// The bootloader-mode keys (LPC55, then nRF52), then the firmware-mode keys.
std::vector<std::unique_ptr<cantrel::CantrelBase>> list();

// The key at `path` in either mode, or null. Throws Error "Found multiple devices at path
// {path}" when both a firmware-mode and a bootloader-mode key answer there.
std::unique_ptr<cantrel::CantrelBase> open(const std::string& path);

}  // namespace quillbox::qb3
