#pragma once
// A whole update bench in one process: virtual keys of the in-process simulator, a test maker in
// a temporary folder with its local release service over HTTPS (stand-in image writers), the
// process's settings pointed at it, and the doubles of doubles.hpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/settings.hpp"
#include "sim/core/simulator.hpp"
#include "sim/maker/release.hpp"
#include "sim/maker/variants.hpp"
#include "sim/release_service/release_service.hpp"
#include "update/support/doubles.hpp"

namespace update_test {

std::filesystem::path make_temporary_directory(const std::string& prefix);

// A test maker in `to`: a copy of one identity made once per test program (making one takes a
// while), initialised there.
void copy_maker(const std::filesystem::path& to);

using ReleaseEdit = std::function<void(quillbox::sim::maker::FirmwareReleaseOptions&)>;

// A test maker in a temporary folder with stand-in image writers, its local release service over
// HTTPS, and the process's settings pointed at it (its CA trusted, short time-outs).
class ReleaseBench {
  public:
    // Stand-in images, or with `real_images` the maker's own writers: SB2.1 images and DFU
    // packages that the library and the virtual bootloaders read, signed by the maker's identity
    // that the settings trust.
    explicit ReleaseBench(bool real_images = false);
    ~ReleaseBench();
    ReleaseBench(const ReleaseBench&) = delete;
    ReleaseBench& operator=(const ReleaseBench&) = delete;

    // Publishes a firmware release of the maker (QB3 on both variants unless edited; official
    // images of 4096 bytes).
    void release(const std::string& tag, const ReleaseEdit& edit = {});
    // A container file in the scratch folder, without publishing it.
    std::filesystem::path container_file(const std::string& tag, const ReleaseEdit& edit = {});
    // Makes the key's bootloader trust the maker's identity.
    void provision(quillbox::sim::KeyDescription& key) const;

    std::filesystem::path maker;
    std::filesystem::path scratch;
    std::unique_ptr<quillbox::sim::ReleaseService> service;
    // The settings the bench put in place (the maker's, short time-outs, real anchors).
    quillbox::Settings settings;

  private:
    std::optional<quillbox::sim::maker::ScopedImageWriter> lpc55_;
    std::optional<quillbox::sim::maker::ScopedImageWriter> nrf52_;
    std::unique_ptr<quillbox::ScopedSettings> settings_;
};

// Updater hooks that write the pauses down (when `pauses` is given) instead of making them, and
// read the stand-in images.
quillbox::cantrel::Updater::Hooks test_hooks(std::vector<double>* pauses = nullptr);

// How one run of the procedure ended.
struct Outcome {
    std::optional<std::pair<quillbox::Version, quillbox::cantrel::Status>> result;
    std::string kind;     // the TestFailure's kind; "other" for any other failure; empty on success
    std::string message;  // its message
};

class UpdateRig : public ::testing::Test {
  protected:
    UpdateRig();

    // A key with id "qb3" (a QB3 on LPC55 running 1.8.2 unless `edit` says otherwise).
    quillbox::sim::VirtualKey& add_key(
        const std::function<void(quillbox::sim::KeyDescription&)>& edit = {});
    // The key "qb3" again, as `edit` describes it; the one before is removed first.
    quillbox::sim::VirtualKey& replace_key(
        const std::function<void(quillbox::sim::KeyDescription&)>& edit = {});
    // A new connection to the key, in whatever mode it is.
    std::unique_ptr<quillbox::cantrel::CantrelBase> open_key(const std::string& id = "qb3");

    void release(const std::string& tag, const ReleaseEdit& edit = {}) {
        bench_.release(tag, edit);
    }
    std::filesystem::path container_file(const std::string& tag, const ReleaseEdit& edit = {}) {
        return bench_.container_file(tag, edit);
    }

    // Runs the procedure on `device` with the rig's doubles and stand-in image reader.
    Outcome run(quillbox::cantrel::CantrelBase& device,
                std::optional<std::filesystem::path> image = std::nullopt,
                std::optional<std::string> version = std::nullopt,
                bool ignore_quilltool_version = false,
                std::set<quillbox::cantrel::Warning> ignore_warnings = {},
                quillbox::updates::HttpContext http = {});
    // Opens the key "qb3" and runs the procedure on it.
    Outcome run_key(std::optional<std::filesystem::path> image = std::nullopt,
                    std::optional<std::string> version = std::nullopt);

    // The Updater hooks every run uses (pauses written down in `pauses`).
    quillbox::cantrel::Updater::Hooks hooks() { return test_hooks(&pauses); }

    ReleaseBench bench_;
    std::filesystem::path& maker = bench_.maker;
    std::filesystem::path& scratch = bench_.scratch;
    std::unique_ptr<quillbox::sim::ReleaseService>& service = bench_.service;
    quillbox::sim::Simulator simulator;
    RecordingUi ui;
    FakeDeviceHandler handler{simulator};
    std::vector<double> pauses;

  private:
    quillbox::platform::ScopedPlatform platform_;
};

}  // namespace update_test
