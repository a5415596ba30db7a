/*
 * Implements "maker init" and "maker release" for the command line. maker_command picks the
 * subcommand. release walks the flags into maker::FirmwareReleaseOptions plus a model and an app
 * switch, checks what each kind of release needs, then calls release_app or release_firmware and
 * prints the path it returns. Parsing helpers turn variant lists, model codes and notes files into
 * the option values.
 */
#include "maker_command.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "quillbox/errors.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"

namespace quillbox::sim::daemon {

namespace {

// Each comma-separated piece, empty ones included, goes to variant_from_str. For "lpc55,nrf52":
// start 0 finds the comma at 5 and gives "lpc55"; start 6 finds none and gives "nrf52"; start
// becomes 12 > 11 and the loop ends. The <= test is what picks up the last piece.
std::vector<Variant> variants_of(const std::string& list) {
    std::vector<Variant> variants;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        variants.push_back(variant_from_str(list.substr(start, end - start)));
        start = end + 1;
    }
    return variants;
}

// Only all-lowercase or all-uppercase codes are accepted; "Qb3" is refused.
Model model_of(const std::string& code) {
    if (code == "qb3" || code == "QB3")
        return Model::QB3;
    if (code == "qbpk" || code == "QBPK")
        return Model::QBPK;
    throw ValueError("Unknown model " + code + " (qb3 or qbpk)");
}

// The text of a notes file, as the release shows it.
std::string read_notes(const std::string& path) {
    // Binary mode keeps the file's bytes exactly, with no newline translation.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw IoError("Cannot read the notes file " + path, errno);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int release(const std::vector<std::string>& arguments) {
    std::optional<std::string> dir;
    maker::FirmwareReleaseOptions options;
    std::optional<std::string> model;
    bool app = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // Reading a flag's value advances i, so the value is not seen again as an argument of its
        // own.
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size())
                throw ValueError(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--model")
            model = value();
        else if (argument == "--version")
            options.tag = value();
        else if (argument == "--variants")
            options.variants = variants_of(value());
        else if (argument == "--signer")
            options.signer = maker::signer_from_name(value());
        else if (argument == "--sdk")
            options.sdk = value();
        else if (argument == "--quilltool")
            options.quilltool = value();
        else if (argument == "--size")
            options.image_size = std::stoul(value());
        else if (argument == "--break")
            options.break_check = value();
        else if (argument == "--notes")
            options.notes = read_notes(value());
        else if (argument == "--app")
            app = true;
        else if (!argument.starts_with("--") && !dir)
            dir = argument;
        else
            throw ValueError("Unknown argument " + argument);
    }
    if (!dir)
        throw ValueError("maker release needs the maker folder");
    // The version is required for app and firmware releases alike.
    if (options.tag.empty())
        throw ValueError("maker release needs --version vX.Y.Z");
    // An app release uses only the folder and the tag. --model and the firmware flags are parsed
    // but ignored.
    if (app) {
        std::cout << maker::release_app(*dir, options.tag).string() << "\n";
        return 0;
    }
    if (!model)
        throw ValueError("maker release needs --model qb3|qbpk (or --app)");
    options.model = model_of(*model);
    std::cout << maker::release_firmware(*dir, options).string() << "\n";
    return 0;
}

}  // namespace

int maker_command(const std::vector<std::string>& arguments) {
    // init takes exactly one folder. Any other count, or any other first word, falls through to
    // the usage error.
    if (arguments.size() == 2 && arguments[0] == "init") {
        maker::init(arguments[1]);
        std::cout << "Test maker ready in " << arguments[1]
                  << "; use QUILLBOX_SETTINGS=" << arguments[1] << "/settings.json\n";
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "release")
        return release({arguments.begin() + 1, arguments.end()});
    throw ValueError(
        "Usage: quillbox-sim maker init DIR | maker release DIR ... (see quillbox-sim --help)");
}

}  // namespace quillbox::sim::daemon
