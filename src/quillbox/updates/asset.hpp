#pragma once
// One file of a release ("asset"), downloaded in chunks of at most 1024 bytes with progress.
//
//     auto asset = release.require_asset(R"(firmware-qb3-v.*\.zip$)");
//     Bytes container = asset.read([](std::uint64_t n, std::uint64_t total) { ... });
//     auto path = asset.download_to_dir("/home/me/Downloads");
//
// Progress: the callback is called once with (0, total) before the first chunk and then after
// every chunk with the bytes received so far; `total` is the answer's content-length, or 0 when
// it has none. A callback that throws stops the download, and its failure leaves the call.
//
// Limits: an answer larger than the `max_asset_size` setting is refused (at once when its
// content-length says so, otherwise when the limit is passed), and one that ends before its
// content-length is a failure. Redirects are followed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/progress.hpp"
#include "quillbox/updates/errors.hpp"
#include "quillbox/updates/http_context.hpp"

namespace quillbox::updates {

class Asset {
  public:
    Asset(std::string tag, std::string url, HttpContext http = {})
        : tag(std::move(tag)), url(std::move(url)), http(std::move(http)) {}

    // The tag of the release the asset belongs to, and its download address.
    std::string tag;
    std::string url;
    HttpContext http;
    // The size the release lists for it, when it does.
    std::optional<std::uint64_t> size;

    // Printed, an asset is its address.
    const std::string& to_string() const noexcept { return url; }

    // Writes the asset's bytes to `stream` as they arrive.
    void download(std::ostream& stream, const ProgressCallback& callback = {}) const;

    // Stores the asset in the existing `directory` under its file name() and returns the path.
    // The bytes go to a temporary file in that directory first, which replaces the target only
    // once the whole asset has arrived: a failed download leaves no partial file and an older
    // file untouched. A program that turns its stop signals into the HttpContext's `cancelled`
    // check (as the companion does) leaves none behind when it is stopped either. Without
    // `overwrite`, an existing target fails with OverwriteError before any request is sent, and so
    // does one that appears during the download. DownloadError "Directory {directory} does not
    // exist" or "{directory} is not a directory".
    std::filesystem::path download_to_dir(const std::filesystem::path& directory,
                                          bool overwrite = false,
                                          const ProgressCallback& callback = {}) const;

    // The whole asset.
    Bytes read(const ProgressCallback& callback = {}) const;

    // The last component of the path part of the address (query and fragment stripped, not
    // percent-decoded). DownloadError when that is no plain file name (empty, "." or "..", or
    // holding a separator or a control character).
    std::string file_name() const;

  private:
    // Sends the request and hands every chunk to `consume`.
    void fetch(const std::function<void(ByteView)>& consume,
               const ProgressCallback& callback) const;
};

}  // namespace quillbox::updates
