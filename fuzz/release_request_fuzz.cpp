// The release service's reading of a request: whatever connects to its port sends the head of
// a request, whose path is split and percent-decoded before the service looks anything up.

#include <string>

#include "sim/release_service/http_request.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto head = quillbox::sim::parse_request_head(text);
    if (head)
        (void)quillbox::sim::path_segments(head->path);
    // The path on its own, as the service decodes it.
    (void)quillbox::sim::path_segments(text);
    return 0;
}
