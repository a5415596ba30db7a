#pragma once
// How the release lookups and downloads send their requests: the HTTPS client and an optional
// check that lets their caller give up (the window closing). The CA file, time-outs and size
// limits come from the settings at the time of each request.

#include <functional>
#include <memory>

#include "quillbox/platform/http.hpp"

namespace quillbox::updates {

struct HttpContext {
    std::shared_ptr<platform::HttpClient> client = platform::default_http_client();
    // Polled while a request waits; true stops it with platform::HttpCancelledError.
    std::function<bool()> cancelled;

    // The request for `url` with the settings' CA file and time-outs and this context's check.
    platform::HttpRequest request(std::string url) const {
        auto made = platform::HttpRequest::from_settings(std::move(url));
        made.cancelled = cancelled;
        return made;
    }
};

}  // namespace quillbox::updates
