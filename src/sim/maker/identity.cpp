/*
 * Manages the maker folder as a whole. init creates the folder, the TLS files under ca/, and each
 * identity part's keys, then rebuilds settings.json from an empty object, carrying over only the
 * service address. set_service_port edits the address members of the existing settings.
 * provision_keys asks every part to add trust anchors to each virtual key.
 */
#include "sim/maker/identity.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "sim/maker/certificates.hpp"
#include "sim/maker/files.hpp"
#include "sim/maker/variants.hpp"

namespace quillbox::sim::maker {

namespace {

using nlohmann::json;

std::filesystem::path settings_file(const std::filesystem::path& dir) {
    return dir / "settings.json";
}

// A missing or unparsable settings file, or one that is not a JSON object, yields an empty object
// rather than an error; parse runs with exceptions off.
json read_settings(const std::filesystem::path& dir) {
    std::ifstream in(settings_file(dir));
    if (!in)
        return json::object();
    std::stringstream text;
    text << in.rdbuf();
    json parsed = json::parse(text.str(), nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

// Owner-only: the settings carry the SB2.1 key-encryption key, a secret.
void write_settings(const std::filesystem::path& dir, const json& settings) {
    write_private_file(settings_file(dir), settings.dump(2) + "\n");
}

void set_addresses(json& settings, const std::string& base) {
    settings["api_base_url"] = base;
    settings["web_base_url"] = base;
    settings["app_release_page_url"] = base + "/Quillbox/quillbox-app2/releases";
}

}  // namespace

void init(const std::filesystem::path& given) {
    const auto dir = std::filesystem::absolute(given).lexically_normal();
    if (!std::filesystem::exists(dir)) {
        std::filesystem::create_directories(dir);
        // Permissions are narrowed only on a folder created here; an existing folder keeps its
        // mode.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }
    ensure_certificates(dir / "ca");

    const json previous = read_settings(dir);
    json settings = json::object();
    set_addresses(settings, previous.value("api_base_url", std::string("https://127.0.0.1:0")));
    settings["ca_bundle"] = (dir / "ca" / "ca.pem").string();
    for (const auto& part : identity_parts()) {
        const auto folder = dir / part->name();
        std::filesystem::create_directories(folder);
        // create runs first because add_settings reads the keys that create leaves in the folder.
        part->create(folder);
        part->add_settings(folder, settings);
    }
    write_settings(dir, settings);
}

void require_identity(const std::filesystem::path& dir) {
    if (!std::filesystem::exists(dir / "ca" / "ca.pem") ||
        !std::filesystem::exists(settings_file(dir)))
        throw ValueError(fmt::format("No test maker in {} (run quillbox-sim maker init {})",
                                     dir.string(), dir.string()));
}

void set_service_port(const std::filesystem::path& dir, std::uint16_t port) {
    json settings = read_settings(dir);
    set_addresses(settings, fmt::format("https://127.0.0.1:{}", port));
    write_settings(dir, settings);
}

void provision_keys(const std::filesystem::path& dir, std::vector<KeyDescription>& keys) {
    require_identity(dir);
    for (auto& key : keys) {
        for (const auto& part : identity_parts())
            part->provision(dir / part->name(), key);
    }
}

}  // namespace quillbox::sim::maker
