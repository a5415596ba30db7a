#pragma once
// A test maker in a temporary folder, its local release service over real HTTPS, and the
// process's settings pointed at it (its CA trusted, short time-outs).
//
// The maker's real image writers belong to the image formats; until a test says otherwise the
// fixture plugs placeholder writers whose "images" are plain text, good enough for the
// container and download paths that never read an image.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "quillbox/settings.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"
#include "sim/maker/variants.hpp"
#include "sim/release_service/release_service.hpp"
#include "sim/release_service/release_store.hpp"

namespace releases_test {

// A stand-in image: "placeholder {variant} image of {model} {version} signed {signer}", padded.
quillbox::sim::maker::ImageWriter placeholder_writer(quillbox::Variant variant);

std::filesystem::path make_temporary_directory();

class ReleaseServiceTest : public ::testing::Test {
  protected:
    ReleaseServiceTest();
    ~ReleaseServiceTest() override;

    // Settings that trust the maker's CA and talk to the service.
    quillbox::Settings service_settings() const;
    // Replaces the process's settings for the rest of the test.
    void use_settings(quillbox::Settings settings);

    // Publishes a release of Quillbox/{name} with the given files.
    void publish(const std::string& name, const std::string& tag,
                 const std::vector<std::pair<std::string, quillbox::Bytes>>& files);
    // A firmware release of the maker (placeholder images unless the test plugged others).
    std::filesystem::path release(quillbox::Model model, const std::string& tag,
                                  std::optional<std::string> break_check = std::nullopt);

    void misbehave(quillbox::sim::ReleaseBehaviour behaviour,
                   quillbox::sim::BehaviourTarget target = quillbox::sim::BehaviourTarget::Any,
                   int count = 1, std::uint64_t size = 0, std::string body = {});

    std::filesystem::path dir;      // the maker folder, removed at the end
    std::filesystem::path scratch;  // a folder for the test's own files
    std::unique_ptr<quillbox::sim::ReleaseService> service;

  private:
    quillbox::sim::maker::ScopedImageWriter lpc55_;
    quillbox::sim::maker::ScopedImageWriter nrf52_;
    std::unique_ptr<quillbox::ScopedSettings> settings_;
};

}  // namespace releases_test
