#pragma once
// Every Quillbox Passkey, whatever its mode.

#include <memory>
#include <string>
#include <vector>

#include "quillbox/cantrel/base.hpp"

namespace quillbox::qbpk {

// The bootloader-mode keys, then the firmware-mode keys.
std::vector<std::unique_ptr<cantrel::CantrelBase>> list();

// The key at `path` in either mode, or null. Throws Error "Found multiple devices at path
// {path}" when both a firmware-mode and a bootloader-mode key answer there.
std::unique_ptr<cantrel::CantrelBase> open(const std::string& path);

}  // namespace quillbox::qbpk
