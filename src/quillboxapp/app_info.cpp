/*
 * Gives the version fixed at build time, with a fallback for builds without one.
 */
#include "quillboxapp/app_info.hpp"

namespace quillboxapp {

QString application_version() {
#ifdef QUILLBOX_VERSION
    return QStringLiteral(QUILLBOX_VERSION);
#else
    return QStringLiteral("dev-version");
#endif
}

}  // namespace quillboxapp
