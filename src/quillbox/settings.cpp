/*
 * Reads the settings JSON named by QUILLBOX_SETTINGS and keeps one shared copy for the whole
 * process. from_json routes each top-level key either through tables of text, duration and size
 * fields or through named branches for trust-anchor keys. Each trust-anchor key is recorded in
 * overridden_trust_anchors, and any other key throws. settings() loads lazily on its first call,
 * under a mutex. ScopedSettings swaps in a replacement for its lifetime and restores the previous
 * pointer when destroyed.
 */
#include "quillbox/settings.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"

namespace quillbox {

namespace {

using nlohmann::json;

const logging::Logger log("quillbox.settings");

// Declared noreturn so the helpers below can use it as a guard and then fall through to their
// return. Every validation failure ends here as a ValueError that names the key.
[[noreturn]] void bad(const std::string& key, const std::string& why) {
    throw ValueError("Invalid setting \"" + key + "\" in the settings file: " + why);
}

std::string text_of(const json& value, const std::string& key) {
    if (!value.is_string()) bad(key, "expected a text");
    return value.get<std::string>();
}

bool bool_of(const json& value, const std::string& key) {
    if (!value.is_boolean()) bad(key, "expected true or false");
    return value.get<bool>();
}

// Accepts any JSON number, integer or floating, in the range (0, 86400]. For example, 0.5 and 60
// pass, while 0 and 90000 throw.
double seconds_of(const json& value, const std::string& key) {
    if (!value.is_number() || value.get<double>() <= 0 || value.get<double>() > 86400)
        bad(key, "expected a number of seconds above 0 and at most 86400");
    return value.get<double>();
}

// Rejects negative numbers and fractions because they are not unsigned JSON integers, and rejects
// zero explicitly. For example, -3, 1.5 and 0 all throw, and 4096 passes.
std::uint64_t size_of(const json& value, const std::string& key) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0)
        bad(key, "expected a whole number of bytes above 0");
    return value.get<std::uint64_t>();
}

Bytes hex_of(const json& value, const std::string& key, std::optional<std::size_t> length) {
    Bytes bytes;
    // text_of also throws its ValueError inside this try. A non-string value is therefore reported
    // as "expected hexadecimal text", just like bad hex.
    try {
        bytes = from_hex(text_of(value, key));
    } catch (const ValueError&) {
        bad(key, "expected hexadecimal text");
    }
    // An absent length accepts any decoded size. With 32, a 31-byte value fails with "expected 32
    // bytes, got 31".
    if (length && bytes.size() != *length)
        bad(key, "expected " + std::to_string(*length) + " bytes, got " + std::to_string(bytes.size()));
    return bytes;
}

// Every model key inside the trust-anchor objects must be one of these codes.
const std::set<std::string> model_codes = {"QB3", "QBPK"};

void check_model(const std::string& key, const std::string& model) {
    if (!model_codes.contains(model)) bad(key, "unknown model code " + model);
}

// Builds a map from model code to its list of keys, in file order. "name" and "der" must be
// present, and "official" becomes false when absent.
auto parse_signature_keys(const json& value, const std::string& key) {
    std::map<std::string, std::vector<SignatureKeySetting>> out;
    if (!value.is_object()) bad(key, "expected an object keyed by model code");
    for (const auto& [model, keys] : value.items()) {
        const std::string where = key + "." + model;
        check_model(key, model);
        if (!keys.is_array()) bad(where, "expected a list of keys");
        for (const auto& entry : keys) {
            if (!entry.is_object() || !entry.contains("name") || !entry.contains("der"))
                bad(where, "each key needs \"name\", \"official\" and \"der\"");
            SignatureKeySetting k;
            k.name = text_of(entry["name"], where + ".name");
            k.official = entry.contains("official") && bool_of(entry["official"], where + ".official");
            k.der = hex_of(entry["der"], where + ".der", std::nullopt);
            out[model].push_back(std::move(k));
        }
    }
    return out;
}

// Each hash must decode to exactly 32 bytes and is stored re-encoded with to_hex, not as the text
// the file held.
auto parse_fido2_certs(const json& value, const std::string& key) {
    std::map<std::string, std::vector<Fido2CertsSetting>> out;
    if (!value.is_object()) bad(key, "expected an object keyed by model code");
    for (const auto& [model, entries] : value.items()) {
        const std::string where = key + "." + model;
        check_model(key, model);
        if (!entries.is_array()) bad(where, "expected a list of entries");
        for (const auto& entry : entries) {
            if (!entry.is_object() || !entry.contains("start") || !entry.contains("hashes") ||
                !entry["hashes"].is_array())
                bad(where, "each entry needs \"start\" and a list \"hashes\"");
            Fido2CertsSetting c;
            c.start = text_of(entry["start"], where + ".start");
            for (const auto& hash : entry["hashes"]) {
                auto digest = hex_of(hash, where + ".hashes", 32);
                c.hashes.push_back(to_hex(digest));
            }
            out[model].push_back(std::move(c));
        }
    }
    return out;
}

// Guards current_settings. It is a shared pointer so that ScopedSettings can keep the previous
// object alive while a replacement is active.
std::mutex settings_mutex;
std::shared_ptr<const Settings> current_settings;

// An unset or empty QUILLBOX_SETTINGS gives default Settings. A named file that cannot be read or
// parsed throws out of settings(). The path is logged only inside the warning, where a non-empty
// list means a file was read.
std::shared_ptr<const Settings> load_from_environment() {
    const char* path = std::getenv("QUILLBOX_SETTINGS");
    auto loaded = std::make_shared<Settings>(path != nullptr && *path != '\0' ? Settings::from_file(path)
                                                                              : Settings{});
    if (!loaded->overridden_trust_anchors.empty()) {
        std::string names;
        for (const auto& name : loaded->overridden_trust_anchors)
            names += (names.empty() ? "" : ", ") + name;
        log.warning("Trust anchors overridden by the settings file {}: {}", path, names);
    }
    return loaded;
}

}  // namespace

Settings Settings::from_json(std::string_view json_text) {
    json root;
    try {
        root = json::parse(json_text);
    } catch (const json::exception& e) {
        // A number too large for a double (1e400) fails as out_of_range, not as a parse error.
        throw ValueError(std::string("The settings file is not valid JSON: ") + e.what());
    }
    if (!root.is_object()) throw ValueError("The settings file must hold a JSON object");

    Settings s;
    // Each table maps a JSON key to the field it fills, so a plain setting needs only one entry
    // here and one in Settings.
    const std::map<std::string, std::string*> texts = {
        {"documentation_url", &s.documentation_url},
        {"app_release_page_url", &s.app_release_page_url},
        {"support_email", &s.support_email},
        {"desktop_file_name", &s.desktop_file_name},
        {"api_base_url", &s.api_base_url},
        {"web_base_url", &s.web_base_url},
        {"debug_probe_wiki_url", &s.debug_probe_wiki_url},
    };
    const std::map<std::string, double*> durations = {
        {"http_connect_timeout_s", &s.http_connect_timeout_s},
        {"http_inactivity_timeout_s", &s.http_inactivity_timeout_s},
        {"dfu_answer_timeout_s", &s.dfu_answer_timeout_s},
    };
    const std::map<std::string, std::uint64_t*> sizes = {
        {"max_api_answer_size", &s.max_api_answer_size},
        {"max_asset_size", &s.max_asset_size},
        {"max_container_member_size", &s.max_container_member_size},
    };
    // Keys are handled in the parsed object's order. The first bad value throws, and no partial
    // Settings is returned.
    for (const auto& [key, value] : root.items()) {
        if (auto it = texts.find(key); it != texts.end()) {
            *it->second = text_of(value, key);
        } else if (auto duration = durations.find(key); duration != durations.end()) {
            *duration->second = seconds_of(value, key);
        } else if (auto size = sizes.find(key); size != sizes.end()) {
            *size->second = size_of(value, key);
        } else if (key == "ca_bundle") {
            s.ca_bundle = text_of(value, key);
            // Recorded so that load_from_environment can warn that this trust anchor came from the
            // file.
            s.overridden_trust_anchors.push_back(key);
        } else if (key == "sb2_kek") {
            s.sb2_kek = hex_of(value, key, 32);
            s.overridden_trust_anchors.push_back(key);
        } else if (key == "sb2_rkth") {
            s.sb2_rkth = hex_of(value, key, 32);
            s.overridden_trust_anchors.push_back(key);
        } else if (key == "nrf52_signature_keys") {
            s.nrf52_signature_keys = parse_signature_keys(value, key);
            s.overridden_trust_anchors.push_back(key);
        } else if (key == "fido2_certs") {
            s.fido2_certs = parse_fido2_certs(value, key);
            s.overridden_trust_anchors.push_back(key);
        } else {
            bad(key, "unknown setting");
        }
    }
    return s;
}

Settings Settings::from_file(const std::string& path) {
    // Binary mode hands the bytes to the JSON parser unchanged. A missing or unreadable file
    // throws IoError before any parsing.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IoError("Cannot read the settings file " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return from_json(buffer.str());
}

// Loads once, on the first call. The returned reference points at whichever Settings object is
// current. Under a ScopedSettings that is the replacement, which the scope's destructor releases.
const Settings& settings() {
    std::lock_guard lock(settings_mutex);
    if (!current_settings) current_settings = load_from_environment();
    return *current_settings;
}

// Keeps the previous pointer, which is null if settings() was never called, so the destructor
// restores exactly that state. Nested scopes therefore have to end in reverse order of creation.
ScopedSettings::ScopedSettings(Settings replacement) {
    std::lock_guard lock(settings_mutex);
    previous_ = current_settings;
    current_settings = std::make_shared<const Settings>(std::move(replacement));
}

ScopedSettings::~ScopedSettings() {
    std::lock_guard lock(settings_mutex);
    current_settings = previous_;
}

}  // namespace quillbox
