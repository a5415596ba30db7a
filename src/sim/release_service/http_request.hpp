#pragma once
// The release service's reading of a request: the head of an HTTP/1.1 GET and the segments of
// its path. The bytes come from whatever connects to the service, so both take any input.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::sim {

struct HttpRequestHead {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // without the query, not decoded
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
};

// The request line and headers of `text` (up to and including the empty line that ends them);
// nothing for a request line without method, target and version. Lines without a colon are
// passed over.
std::optional<HttpRequestHead> parse_request_head(const std::string& text);

// The percent-decoded segments of a path that starts with "/" ("/a/b%2Fc" gives a and b/c);
// nothing for a malformed escape.
std::optional<std::vector<std::string>> path_segments(const std::string& path);

}  // namespace quillbox::sim
