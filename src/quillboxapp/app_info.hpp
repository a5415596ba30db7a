#pragma once
// The application's identity.

#include <QString>

namespace quillboxapp {

// The version recorded at build time, or "dev-version" when the build has none.
QString application_version();

}  // namespace quillboxapp
