#pragma once
// A virtual Quillbox 3 in the in-process simulator, reached the way the application reaches a
// real key: the platform's HID backend, CTAPHID, the QB3 device object and its SECRETS vendor
// command. Each opening gets a fresh client, as each job of the application does.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "sim/core/simulator.hpp"

namespace secrets_integration {

using namespace quillbox;

// Runs `operation` and returns the text of the SecretsAppException it raises ("" when it
// raises none, or another failure's text in brackets so that a mismatch shows what happened).
template <class Operation>
std::string refusal_of(Operation&& operation) {
    try {
        operation();
    } catch (const qb3::SecretsAppException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("[other failure] ") + e.what();
    }
    return "";
}

inline Bytes bytes(std::string_view text) {
    return to_bytes(text);
}

class SecretsKeyTest : public ::testing::Test {
  protected:
    // Plugs a key with these secrets app options (see secrets_applet.hpp) and opens it.
    qb3::SecretsApp& plug(nlohmann::json secrets = nlohmann::json::object()) {
        sim::KeyDescription description;
        description.secrets = std::move(secrets);
        key_ = &simulator_.add_key(std::move(description));
        scoped_ = std::make_unique<platform::ScopedPlatform>(simulator_.platform());
        return reopen();
    }

    // Closes the device and opens it again with a new client: what the key remembers between
    // openings stays, what the client cached goes.
    qb3::SecretsApp& reopen() {
        app_.reset();
        if (device_)
            device_->close();
        device_ = qb3::QB3::open(key_->device().value().path);
        if (!device_)
            throw std::runtime_error("the virtual key did not open");
        app_.emplace(*device_, [this](const std::string& line) { log_.push_back(line); });
        log_.clear();
        return *app_;
    }

    // Pulls the cable and plugs it in again: the key loses what it kept in RAM.
    qb3::SecretsApp& power_cycle() {
        app_.reset();
        device_.reset();
        key_->unplug();
        key_->plug();
        return reopen();
    }

    qb3::SecretsApp& app() { return *app_; }
    sim::VirtualKey& key() { return *key_; }
    const std::vector<std::string>& log() const { return log_; }

    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& item : app_->list_with_properties())
            out.push_back(to_string(item.label));
        return out;
    }

    std::optional<std::uint64_t> pin_counter() { return app_->select().pin_attempt_counter; }

    void TearDown() override {
        app_.reset();
        device_.reset();
        scoped_.reset();
    }

  private:
    sim::Simulator simulator_;
    sim::VirtualKey* key_ = nullptr;
    std::unique_ptr<platform::ScopedPlatform> scoped_;
    std::unique_ptr<qb3::QB3> device_;
    std::optional<qb3::SecretsApp> app_;
    std::vector<std::string> log_;
};

// Registration of an OTP credential with a raw secret.
inline qb3::CredentialRegistration otp(qb3::Kind kind, std::string_view secret,
                                       std::uint8_t digits = 6,
                                       qb3::Algorithm algorithm = qb3::Algorithm::Sha1) {
    qb3::CredentialRegistration registration;
    registration.kind = kind;
    registration.secret = SecureBytes(secret);
    registration.digits = digits;
    registration.algorithm = algorithm;
    return registration;
}

}  // namespace secrets_integration
