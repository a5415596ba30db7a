/*
 * Parses the head of an HTTP request and splits a request path into percent-decoded segments,
 * returning nothing rather than throwing for input it cannot read.
 */
#include "sim/release_service/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "quillbox/util/hex_digit.hpp"

namespace quillbox::sim {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs at both ends; text that is all blanks gives an empty string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<HttpRequestHead> parse_request_head(const std::string& text) {
    HttpRequestHead head;
    // Without any CRLF, the whole text is the request line. The line needs at least two spaces;
    // the version after the second is neither kept nor checked.
    std::size_t line_end = text.find("\r\n");
    const std::string request_line = text.substr(0, line_end);
    const auto first_blank = request_line.find(' ');
    const auto second_blank = request_line.find(' ', first_blank + 1);
    if (first_blank == std::string::npos || second_blank == std::string::npos)
        return std::nullopt;
    head.method = request_line.substr(0, first_blank);
    head.target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
    const auto question = head.target.find('?');
    head.path = head.target.substr(0, question);
    if (question != std::string::npos)
        head.query = head.target.substr(question + 1);
    // Header lines run until the empty line or the end of the text. A repeated name keeps its last
    // value; names are lowercased, and values are only trimmed.
    while (line_end != std::string::npos && line_end + 2 < text.size()) {
        const auto start = line_end + 2;
        line_end = text.find("\r\n", start);
        const std::string line = text.substr(start, line_end - start);
        if (line.empty())
            break;
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            head.headers[lower(line.substr(0, colon))] =
                trim(std::string_view(line).substr(colon + 1));
    }
    return head;
}

std::optional<std::vector<std::string>> path_segments(const std::string& path) {
    std::vector<std::string> segments;
    // Starting at 1 skips the first character without checking that it is "/". "/" gives one empty
    // segment, and "/a/" gives "a" and an empty segment.
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string raw = path.substr(start, end - start);
        std::string decoded;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                decoded += raw[i];
                continue;
            }
            // A "%" needs two hex digits after it within the same segment, so "%2" or "%zz"
            // rejects the whole path. "%2F" decodes to "/" inside one segment.
            if (i + 2 >= raw.size() || quillbox::util::hex_digit(raw[i + 1]) < 0 ||
                quillbox::util::hex_digit(raw[i + 2]) < 0)
                return std::nullopt;
            decoded += static_cast<char>(quillbox::util::hex_digit(raw[i + 1]) * 16 +
                                         quillbox::util::hex_digit(raw[i + 2]));
            i += 2;
        }
        segments.push_back(std::move(decoded));
        start = end + 1;
    }
    return segments;
}

}  // namespace quillbox::sim
