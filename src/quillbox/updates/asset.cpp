/*
 * Downloads a release file through the HttpContext's client. fetch() ties a ChunkSink to one GET;
 * the sink slices the body into chunks of at most CHUNK_SIZE bytes, enforces the announced length
 * and the max_asset_size setting, and reports progress. Once the request returns, fetch() checks
 * that nothing is missing. download(), read() and download_to_dir() differ only in where the
 * chunks go: a stream, a byte vector, or a TemporaryFile that gets its final name only after the
 * whole body has arrived.
 */
#include "quillbox/updates/asset.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "quillbox/logging.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/updates/temporary_file.hpp"

namespace quillbox::updates {

namespace {

const logging::Logger log("quillbox.updates.asset");

// The download reports progress after every piece of at most this size.
constexpr std::size_t CHUNK_SIZE = 1024;

// Cuts the answer into chunks, counts them against the content-length and the size limit and
// reports progress.
class ChunkSink : public platform::HttpSink {
  public:
    // The sink keeps references to url, callback and consume, so it must not outlive the call that
    // made it, as in fetch(); the limit is read from the settings once per download.
    ChunkSink(const std::string& url, const ProgressCallback& callback,
              const std::function<void(ByteView)>& consume)
        : url_(url), callback_(callback), consume_(consume), limit_(settings().max_asset_size) {}

    void on_response(long status, std::optional<std::uint64_t> content_length) override {
        if (status >= 400)
            throw platform::HttpStatusError(status, url_);
        if (content_length && *content_length > limit_)
            throw DownloadError(
                fmt::format("the file at {} is larger than the limit of {} bytes", url_, limit_));
        content_length_ = content_length;
        if (callback_)
            callback_(0, total());
    }

    void on_data(ByteView piece) override {
        while (!piece.empty()) {
            // Example: in a fresh download a 2500-byte piece becomes chunks of 1024, 1024 and 452
            // bytes, with progress reported as 1024, 2048 and 2500.
            const auto chunk = piece.first(std::min(piece.size(), CHUNK_SIZE));
            piece = piece.subspan(chunk.size());
            received_ += chunk.size();
            // The check comes before consume, so no byte past the announced length or the limit is
            // ever handed on; with a content-length of 2000, the second 1024-byte chunk brings the
            // count to 2048 and fails.
            if (received_ > limit_ || (content_length_ && received_ > *content_length_))
                throw DownloadError(fmt::format("the file at {} is larger than {} bytes", url_,
                                                content_length_ ? *content_length_ : limit_));
            if (callback_)
                callback_(received_, total());
            consume_(chunk);
        }
    }

    // After the transfer: the whole announced size must have arrived.
    void finish() const {
        // A short body shows only here, after get() has returned; a body that ran long already
        // failed in on_data().
        if (content_length_ && received_ != *content_length_)
            throw DownloadError(
                fmt::format("received {} of {} bytes from {}", received_, *content_length_, url_));
    }

  private:
    std::uint64_t total() const { return content_length_.value_or(0); }

    const std::string& url_;
    const ProgressCallback& callback_;
    const std::function<void(ByteView)>& consume_;
    std::uint64_t limit_;
    std::optional<std::uint64_t> content_length_;
    std::uint64_t received_ = 0;
};

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// symlink_status does not follow links, so a dangling symbolic link counts as something at the
// path; a failed query counts as nothing.
bool something_at(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
               std::filesystem::file_type::not_found &&
           !error;
}

}  // namespace

void Asset::fetch(const std::function<void(ByteView)>& consume,
                  const ProgressCallback& callback) const {
    ChunkSink sink(url, callback, consume);
    http.client->get(http.request(url), sink);
    sink.finish();
}

void Asset::download(std::ostream& stream, const ProgressCallback& callback) const {
    fetch(
        [&](ByteView chunk) {
            stream.write(reinterpret_cast<const char*>(chunk.data()),
                         static_cast<std::streamsize>(chunk.size()));
            // The stream is checked after every chunk, so a full disk stops the download at once
            // instead of after the whole body.
            if (!stream)
                throw IoError("Cannot write the downloaded firmware");
        },
        callback);
}

Bytes Asset::read(const ProgressCallback& callback) const {
    Bytes out;
    fetch([&](ByteView chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); }, callback);
    return out;
}

std::string Asset::file_name() const {
    std::string_view path = url;
    path = path.substr(0, path.find_first_of("?#"));
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path = path.substr(scheme + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    const auto last = path.rfind('/');
    const std::string name(last == std::string_view::npos ? path : path.substr(last + 1));
    const bool plain =
        !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
        std::none_of(name.begin(), name.end(),
                     [](char c) { return is_control(static_cast<unsigned char>(c)); });
    if (!plain)
        throw DownloadError(fmt::format("the address {} does not name a file", url));
    return name;
}

std::filesystem::path Asset::download_to_dir(const std::filesystem::path& directory, bool overwrite,
                                             const ProgressCallback& callback) const {
    std::error_code error;
    const auto status = std::filesystem::status(directory, error);
    if (status.type() == std::filesystem::file_type::not_found)
        throw DownloadError(fmt::format("Directory {} does not exist", directory.string()));
    if (!std::filesystem::is_directory(status))
        throw DownloadError(fmt::format("{} is not a directory", directory.string()));

    const std::string name = file_name();
    const auto target = directory / name;
    // This early check fails before any request is sent; move_to() checks again when it links, for
    // a file that appears during the download.
    if (!overwrite && something_at(target))
        throw OverwriteError(target);

    // The temporary file lies in the target's directory, so the final rename or link stays within
    // one file system; if fetch() throws, its destructor removes it.
    TemporaryFile file(directory, name);
    fetch([&](ByteView chunk) { file.write(chunk); }, callback);
    file.close();
    file.move_to(target, overwrite);
    log.info("Stored {} as {}", url, target.string());
    return target;
}

}  // namespace quillbox::updates
