/*
 * Builds, for each test, a maker folder and a scratch folder under the system temporary folder, a
 * release service serving the maker folder, and process settings read from that folder. The
 * constructor creates them in that order, and the destructor releases the settings, then the
 * service, then the folders. The helpers publish or release into the maker folder and queue
 * misbehaviours on the running service.
 */
#include "service_fixture.hpp"

#include <fmt/format.h>

namespace releases_test {

using namespace quillbox;

sim::maker::ImageWriter placeholder_writer(Variant variant) {
    return {{}, [variant](const sim::maker::ImageRequest& request) {
                std::string text =
                    fmt::format("placeholder {} image of {} {} signed {}\n", to_string(variant),
                                to_string(request.model), request.version.to_string(),
                                sim::maker::to_string(request.signer));
                Bytes image(text.begin(), text.end());
                // Padding fills with '.' up to request.size but never truncates. With a size of
                // 4096, a text of about 60 bytes becomes 4096 bytes, while a size below the text's
                // length leaves the text whole.
                if (image.size() < request.size)
                    image.resize(request.size, '.');
                return image;
            }};
}

std::filesystem::path make_temporary_directory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillbox-releases-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX of the buffer in place and creates the folder, so the
    // path returned is the edited pattern.
    return mkdtemp(pattern.data());
}

ReleaseServiceTest::ReleaseServiceTest()
    : dir(make_temporary_directory()),
      scratch(make_temporary_directory()),
      lpc55_(Variant::LPC55, placeholder_writer(Variant::LPC55)),
      nrf52_(Variant::NRF52, placeholder_writer(Variant::NRF52)) {
    sim::maker::init(dir);
    service = std::make_unique<sim::ReleaseService>(dir);
    // The service's port is recorded in the maker folder before use_settings reads settings.json
    // from it.
    sim::maker::set_service_port(dir, service->port());
    use_settings(service_settings());
}

ReleaseServiceTest::~ReleaseServiceTest() {
    // Settings go first and the service next; the folders are removed only after both are gone.
    settings_.reset();
    service.reset();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(scratch);
}

Settings ReleaseServiceTest::service_settings() const {
    Settings settings = Settings::from_file((dir / "settings.json").string());
    settings.http_connect_timeout_s = 5;
    settings.http_inactivity_timeout_s = 1;
    return settings;
}

void ReleaseServiceTest::use_settings(Settings settings) {
    // The old scope ends before the new one is made, so two ScopedSettings never overlap.
    settings_.reset();
    settings_ = std::make_unique<ScopedSettings>(std::move(settings));
}

void ReleaseServiceTest::publish(const std::string& name, const std::string& tag,
                                 const std::vector<std::pair<std::string, Bytes>>& files) {
    sim::ReleaseStore(dir).publish({"Quillbox", name, tag, {}, {}}, files);
}

std::filesystem::path ReleaseServiceTest::release(Model model, const std::string& tag,
                                                  std::optional<std::string> break_check) {
    sim::maker::FirmwareReleaseOptions options;
    options.model = model;
    options.tag = tag;
    options.image_size = 4096;
    options.break_check = std::move(break_check);
    return sim::maker::release_firmware(dir, options);
}

void ReleaseServiceTest::misbehave(sim::ReleaseBehaviour behaviour, sim::BehaviourTarget target,
                                   int count, std::uint64_t size, std::string body) {
    // The behaviour record takes body before size, the reverse of the parameter order.
    service->add_behaviour({behaviour, target, count, std::move(body), size});
}

}  // namespace releases_test
