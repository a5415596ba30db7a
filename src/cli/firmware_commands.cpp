// Commands about firmware releases and containers: the newest release of a model, downloading
// its container, and what a container holds.
#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/progress_bar.hpp"
#include "cli/stop_signals.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/updates/errors.hpp"
#include "quillbox/updates/repository.hpp"

namespace quillbox::cli {

namespace {

using nlohmann::json;

// An absent --model means QB3. Only the all-lowercase or all-uppercase spelling of each code is
// accepted, so "Qb3" is a usage error.
Model model_option(Args& args) {
    auto code = args.option("model");
    if (!code || *code == "qb3" || *code == "QB3")
        return Model::QB3;
    if (*code == "qbpk" || *code == "QBPK")
        return Model::QBPK;
    throw UsageError(fmt::format("Unknown model {} (qb3 or qbpk)", *code));
}

// Each model's releases live in their own repository under the shared owner; the repository name
// comes from the model data.
updates::Repository repository_of(Model model) {
    return updates::Repository(updates::REPOSITORY_OWNER,
                               get_model_data(model).firmware_repository_name);
}

void latest_release(Context& context, Args& args) {
    const Model model = model_option(args);
    args.finish();
    const auto repository = repository_of(model);
    const auto release = repository.get_latest_release();
    // find_asset yields nothing when no asset matches the model's file pattern; the output then
    // carries "container": null instead of failing.
    const auto container = release.find_asset(get_model_data(model).firmware_pattern_string);
    // emit is given the JSON result and a text form; the text form here is only the tag.
    context.emit({{"model", std::string(to_string(model))},
                  {"repository", repository.owner + "/" + repository.name},
                  {"tag", release.tag},
                  {"assets", release.assets},
                  {"container", container ? json(container->url) : json(nullptr)}},
                 release.tag);
}

// Without --version the newest release is used, and without --dir the file goes to the current
// directory.
void download_release(Context& context, Args& args) {
    const Model model = model_option(args);
    const auto tag = args.option("version");
    const std::string directory = args.option("dir").value_or(".");
    const bool overwrite = args.flag("overwrite");
    args.finish();
    // Ctrl-C, a termination or a hang-up stop the download; its partial file is removed before
    // the signal ends the program.
    const StopSignals stop;
    // The repository is declared after stop, so it is destroyed first and its cancellation hook
    // never outlives the StopSignals it captures by reference.
    auto repository = repository_of(model);
    // The hook returns true once StopSignals reports a caught signal (a nonzero value), which the
    // HTTP client reads as a cancellation.
    repository.http.cancelled = [&stop] { return stop.caught() != 0; };
    const auto release = repository.get_release_or_latest(tag);
    const auto asset = release.require_asset(get_model_data(model).firmware_pattern_string);
    // bar stays empty when no progress is wanted, and progress then stays an empty callback. The
    // lambda captures bar by reference, so bar must stay alive through the download.
    std::optional<ProgressBar> bar;
    ProgressCallback progress;
    if (progress_wanted(context)) {
        bar.emplace(context.err, DOWNLOAD_LABEL);
        progress = [&bar](std::uint64_t done, std::uint64_t total) { bar->update(done, total); };
    }
    std::filesystem::path path;
    try {
        path = asset.download_to_dir(directory, overwrite, progress);
    } catch (const updates::OverwriteError& existing) {
        throw Error(std::string(existing.what()) + " (--overwrite replaces it)");
    }
    // The progress bar is destroyed before the result is emitted, so its output ends before the
    // summary is written.
    bar.reset();
    // The size is read from the file just written, so it reports what landed on disk.
    context.emit({{"tag", release.tag},
                  {"url", asset.url},
                  {"path", path.string()},
                  {"size", std::filesystem::file_size(path)}},
                 fmt::format("Downloaded firmware {} to {}", release.tag, path.string()));
}

// "-" marks a container that sets no such minimum version.
std::string optional_version(const std::optional<Version>& version) {
    return version ? version->to_string() : "-";
}

// Parsing and validation are tried separately, so an image whose metadata can't be read still gets
// a check result, and a failed check still shows the parsed version. After a parse failure the
// entry has "error" and lacks "version", "signed_by" and "signed_by_quillbox"; inspect_container
// relies on that.
json describe_image(Variant variant, const Bytes& image,
                    const cantrel::FirmwareContainer& container) {
    json entry{{"variant", std::string(to_string(variant))},
               {"file", container.image_names.at(variant)},
               {"size", image.size()}};
    try {
        const auto metadata = cantrel::parse_firmware_image(variant, image, container.model);
        entry["version"] = metadata.version.to_string();
        entry["signed_by"] = metadata.signed_by ? json(*metadata.signed_by) : json(nullptr);
        entry["signed_by_quillbox"] = metadata.signed_by_quillbox;
    } catch (const std::exception& e) {
        entry["error"] = e.what();
    }
    // Any exception text becomes the check value, so "ok" is the only value that means the image
    // passed.
    try {
        cantrel::validate_firmware_image(variant, image, container.version, container.model);
        entry["check"] = "ok";
    } catch (const std::exception& e) {
        entry["check"] = e.what();
    }
    return entry;
}

void inspect_container(Context& context, Args& args) {
    const auto model = args.option("model");
    const std::string file = args.positional("FILE");
    args.finish();
    cantrel::FirmwareContainer container;
    if (model) {
        // A one-option Args is built so that the given code goes through model_option's spelling
        // rules and its error message.
        Args model_args({"--model", *model});
        container = cantrel::FirmwareContainer::parse(file, model_option(model_args));
    } else {
        // Without --model the container is parsed with parse_any; the model printed below then
        // comes from the parsed container.
        container = cantrel::FirmwareContainer::parse_any(file);
    }
    json images = json::array();
    std::string text = fmt::format(
        "Container:     {}\nModel:         {}\nVersion:       {}\nSDK minimum:   {}\n"
        "Tool minimum:  {}\nImages:\n",
        file, to_string(container.model), container.version.to_string(),
        optional_version(container.sdk), optional_version(container.quilltool));
    for (const auto& [variant, image] : container.images) {
        auto entry = describe_image(variant, image, container);
        std::string about;
        // Entries that carry "error" have no version or signer fields, so those fields are read
        // only in the other branch.
        if (entry.contains("error")) {
            about = "unreadable: " + entry["error"].get<std::string>();
        } else {
            about = fmt::format(
                "version {}, {}", entry["version"].get<std::string>(),
                entry["signed_by"].is_null()
                    ? std::string("not signed")
                    : fmt::format("signed by {}{}", entry["signed_by"].get<std::string>(),
                                  entry["signed_by_quillbox"].get<bool>() ? " (official)" : ""));
        }
        // Each image takes two lines of text: variant, file name, size, version and signer on the
        // first, the check result on the second.
        text += fmt::format("  {}  {}  {} bytes  {}\n      check: {}\n",
                            entry["variant"].get<std::string>(), entry["file"].get<std::string>(),
                            image.size(), about, entry["check"].get<std::string>());
        images.push_back(std::move(entry));
    }
    context.emit({{"file", file},
                  {"model", std::string(to_string(container.model))},
                  {"version", container.version.to_string()},
                  {"sdk", container.sdk ? json(container.sdk->to_string()) : json(nullptr)},
                  {"quilltool",
                   container.quilltool ? json(container.quilltool->to_string()) : json(nullptr)},
                  {"images", images}},
                 text);
}

// Each entry holds the command words, argument synopsis and summary that the help layout prints,
// then the handler, an empty field and the examples.
void register_firmware_commands(Registry& registry) {
    registry.add({"firmware latest",
                  "[--model qb3|qbpk]",
                  "Print the newest firmware release of a model (default qb3)",
                  latest_release,
                  {},
                  {{"quillbox firmware latest --model qbpk",
                    "the tag of the newest Quillbox Passkey release"}}});
    registry.add({"firmware download",
                  "[--model M] [--version TAG] [--dir D] [--overwrite]",
                  "Download a release's firmware container (the newest without --version)",
                  download_release,
                  {},
                  {{"quillbox firmware download --version v1.8.2 --dir ~/firmware",
                    "that release's container, into ~/firmware"}}});
    registry.add({"firmware inspect",
                  "[--model M] FILE",
                  "Show a firmware container's version, requirements and images",
                  inspect_container,
                  {},
                  {{"quillbox firmware inspect firmware-qb3-v1.8.2.zip",
                    "the container's version and whether its images pass the checks"}}});
}

// Constructing this namespace-scope object at static initialization hands
// register_firmware_commands over to the group registration.
const GroupRegistration registration(register_firmware_commands);

}  // namespace

}  // namespace quillbox::cli
