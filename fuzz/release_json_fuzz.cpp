// A release as the code-hosting service's API answers it: the answer's bytes arrive through the
// HTTPS seam, are parsed into a release and searched for the firmware's assets.

#include <memory>

#include "quillbox/platform/http.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/updates/repository.hpp"
#include "target.hpp"

namespace {

// Answers every request with status 200 and the fuzzer's bytes, in two pieces.
class ReplayClient : public quillbox::platform::HttpClient {
  public:
    ReplayClient(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void get(const quillbox::platform::HttpRequest&, quillbox::platform::HttpSink& sink) override {
        sink.on_response(200, size_);
        const std::size_t half = size_ / 2;
        sink.on_data(quillbox::ByteView(data_, half));
        sink.on_data(quillbox::ByteView(data_ + half, size_ - half));
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    quillbox::updates::HttpContext http{std::make_shared<ReplayClient>(data, size), {}};
    quillbox::updates::Repository repository("Quillbox", "quillbox-3-firmware", http);
    fuzzing::expect_refusal([&] {
        auto release = repository.get_release_or_latest("v1.8.2");
        fuzzing::expect_refusal([&] { release.find_asset(R"(firmware-qb3-v.*\.zip$)"); });
        fuzzing::expect_refusal([&] { (void)release.require_asset(R"(\.sb2$)").file_name(); });
    });
    return 0;
}
