/*
 * Makes the process non-dumpable and sets its core size limit to 0, throwing IoError with errno
 * when either call fails.
 */
#include "quillbox/process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "quillbox/errors.hpp"

namespace quillbox {

void disable_core_dumps() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw IoError("Cannot keep the process from dumping its memory", errno);
    // Both the soft and the hard limit are 0.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        throw IoError("Cannot turn core dumps off", errno);
}

}  // namespace quillbox
