/*
 * Sets up and tears down the update bench and drives cantrel::Updater against simulated keys.
 * ReleaseBench's constructor works in order: the maker folder is filled, its service is started,
 * the service's port is recorded in the maker, and then settings.json is loaded and installed. The
 * destructor undoes this in reverse. UpdateRig::run builds a fresh Updater per call with the rig's
 * ui, handler and recording hooks, and turns every std::exception into an Outcome.
 */
#include "update/support/rig.hpp"

#include <stdlib.h>

#include <fstream>

#include "quillbox/cantrel/devices.hpp"
#include "sim/maker/identity.hpp"
#include "update/support/test_images.hpp"

namespace update_test {

using namespace quillbox;

std::filesystem::path make_temporary_directory(const std::string& prefix) {
    // mkdtemp rewrites the trailing XXXXXX in its buffer and creates the directory, so the pattern
    // is kept in a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
}

namespace {

// Making a maker's identity takes a while (RSA keys), so one is made per test program and each
// bench starts from a copy of it (init() keeps the keys of an existing identity).
class MakerTemplate {
  public:
    static const std::filesystem::path& folder() {
        // Function-local static: the template is made on the first call, and its destructor
        // removes the folder at program exit.
        static const MakerTemplate instance;
        return instance.folder_;
    }

  private:
    MakerTemplate() : folder_(make_temporary_directory("quillbox-update-template")) {
        sim::maker::init(folder_);
    }
    ~MakerTemplate() { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

}  // namespace

void copy_maker(const std::filesystem::path& to) {
    // The target is usually a directory that already exists (make_temporary_directory created it),
    // hence recursive plus overwrite_existing.
    std::filesystem::copy(MakerTemplate::folder(), to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    sim::maker::init(to);
}

ReleaseBench::ReleaseBench(bool real_images)
    : maker(make_temporary_directory("quillbox-update-maker")),
      scratch(make_temporary_directory("quillbox-update-files")) {
    if (!real_images) {
        lpc55_.emplace(Variant::LPC55, test_image_writer(Variant::LPC55));
        nrf52_.emplace(Variant::NRF52, test_image_writer(Variant::NRF52));
    }
    copy_maker(maker);
    service = std::make_unique<sim::ReleaseService>(maker);
    // The port is recorded in the maker before its settings.json is read below, so the loaded
    // settings are read after this service exists.
    sim::maker::set_service_port(maker, service->port());
    settings = Settings::from_file((maker / "settings.json").string());
    settings.http_connect_timeout_s = 5;
    settings.http_inactivity_timeout_s = 2;
    // The time-outs are shortened before the scoped install, so the installed copy has 5 s connect
    // and 2 s inactivity limits.
    settings_ = std::make_unique<ScopedSettings>(settings);
}

void ReleaseBench::provision(sim::KeyDescription& key) const {
    // provision_keys takes a vector, so the key is provisioned as a one-element copy and the
    // result is copied back.
    std::vector<sim::KeyDescription> keys{key};
    sim::maker::provision_keys(maker, keys);
    key = keys.front();
}

ReleaseBench::~ReleaseBench() {
    // The settings scope and the service are released before the folders they use are deleted.
    settings_.reset();
    service.reset();
    std::filesystem::remove_all(maker);
    std::filesystem::remove_all(scratch);
}

namespace {

sim::maker::FirmwareReleaseOptions options_for(const std::string& tag, const ReleaseEdit& edit) {
    sim::maker::FirmwareReleaseOptions options;
    options.tag = tag;
    // The edit runs after the defaults, so it can override the 4096-byte size and even the tag.
    options.image_size = 4096;
    if (edit)
        edit(options);
    return options;
}

}  // namespace

void ReleaseBench::release(const std::string& tag, const ReleaseEdit& edit) {
    sim::maker::release_firmware(maker, options_for(tag, edit));
}

std::filesystem::path ReleaseBench::container_file(const std::string& tag,
                                                   const ReleaseEdit& edit) {
    const auto options = options_for(tag, edit);
    const Bytes data = sim::maker::build_firmware_container(maker, options);
    // The file name comes from the options' model, which the edit may have changed.
    const auto path = scratch / sim::maker::container_name(options.model, tag);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
}

cantrel::Updater::Hooks test_hooks(std::vector<double>* pauses) {
    cantrel::Updater::Hooks hooks;
    // duration<double> counts seconds, so 0.5 is recorded for a half-second pause and nothing
    // sleeps. A null `pauses` discards them.
    hooks.sleep = [pauses](std::chrono::duration<double> pause) {
        if (pauses != nullptr)
            pauses->push_back(pause.count());
    };
    hooks.parse_image = parse_test_image;
    return hooks;
}

UpdateRig::UpdateRig() : platform_(simulator.platform()) {}

sim::VirtualKey& UpdateRig::add_key(const std::function<void(sim::KeyDescription&)>& edit) {
    sim::KeyDescription description;
    description.id = "qb3";
    if (edit)
        edit(description);
    return simulator.add_key(std::move(description));
}

sim::VirtualKey& UpdateRig::replace_key(const std::function<void(sim::KeyDescription&)>& edit) {
    // The key is removed only if present, so replace_key also works as a first add.
    for (const auto& key : simulator.keys()) {
        if (key->id() == "qb3")
            simulator.remove_key("qb3");
    }
    return add_key(edit);
}

// Each call opens a separate connection through the key's current device path. Error is raised
// when the key has no device or cantrel::open returns nothing.
std::unique_ptr<cantrel::CantrelBase> UpdateRig::open_key(const std::string& id) {
    const auto device = simulator.key(id).device();
    if (!device)
        throw Error("the key " + id + " is off the bus");
    auto key = cantrel::open(device->path);
    if (!key)
        throw Error("cannot open the key " + id);
    return key;
}

Outcome UpdateRig::run(cantrel::CantrelBase& device, std::optional<std::filesystem::path> image,
                       std::optional<std::string> version, bool ignore_quilltool_version,
                       std::set<cantrel::Warning> ignore_warnings, updates::HttpContext http) {
    // ui, handler and pauses are the rig's members, so their records pile up across runs in one
    // test.
    cantrel::Updater updater(ui, handler, std::move(ignore_warnings), std::move(http));
    updater.set_hooks(hooks());
    Outcome outcome;
    try {
        outcome.result = updater.update(device, image, version, ignore_quilltool_version);
    } catch (const TestFailure& failure) {
        outcome.kind = failure.kind;
        outcome.message = failure.what();
    } catch (const std::exception& failure) {
        outcome.kind = "other";
        outcome.message = failure.what();
    }
    return outcome;
}

Outcome UpdateRig::run_key(std::optional<std::filesystem::path> image,
                           std::optional<std::string> version) {
    auto key = open_key();
    return run(*key, std::move(image), std::move(version));
}

}  // namespace update_test
