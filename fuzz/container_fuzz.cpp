// A firmware container: the ZIP archive, its sha256sums and manifest.json, and the images inside
// checked as an update would check them.

#include "container_check.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    fuzzing::check_container(quillbox::ByteView(data, size));
    return 0;
}
