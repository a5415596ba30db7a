/*
 * Builds the NotAvailableError message from the name of the unavailable operation.
 */
#include "quillbox/cantrel/bootloader/base.hpp"

#include <fmt/format.h>

namespace quillbox::cantrel {

NotAvailableError::NotAvailableError(std::string_view what)
    : CantrelException(fmt::format("{} is not available in this version of Quillbox", what)) {}

}  // namespace quillbox::cantrel
