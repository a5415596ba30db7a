/*
 * Provides the device layer's shared logger and the check that a USB vendor and product id pair
 * belongs to a key class.
 */
#include "quillbox/cantrel/base.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::cantrel {

const logging::Logger& logger() {
    static const logging::Logger instance("quillbox.cantrel");
    return instance;
}

void CantrelBase::validate_vid_pid(std::uint16_t vid, std::uint16_t pid) const {
    if (vid == this->vid() && pid == this->pid())
        return;
    // The ids print as bare lower-case hex, such as 20a0:42b2.
    throw ValueError(fmt::format("Not a {} device: expected VID:PID {:x}:{:x}, got {:x}:{:x}",
                                 name(), this->vid(), this->pid(), vid, pid));
}

}  // namespace quillbox::cantrel
