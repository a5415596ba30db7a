// Commands about firmware releases and containers: the newest release of a model, downloading
// its container, and what a container holds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/updates/repository.hpp"

namespace quillbox::cli {

namespace {

using nlohmann::json;

Model model_option(Args& args) {
    auto code = args.option("model");
    if (!code || *code == "qb3" || *code == "QB3")
        return Model::QB3;
    if (*code == "qbpk" || *code == "QBPK")
        return Model::QBPK;
    throw UsageError(fmt::format("Unknown model {} (qb3 or qbpk)", *code));
}

updates::Repository repository_of(Model model) {
    return updates::Repository(updates::REPOSITORY_OWNER,
                               get_model_data(model).firmware_repository_name);
}

// A one-line progress bar on the error stream, redrawn at most ten times a second and once more
// at the end, so that it ends on the last count.
class ProgressBar {
  public:
    explicit ProgressBar(std::ostream& stream) : stream_(stream) {}
    ~ProgressBar() {
        if (!drawn_)
            return;
        draw();
        stream_ << "\n" << std::flush;
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::uint64_t done, std::uint64_t total) {
        done_ = done;
        total_ = total;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        drawn_ = true;
        draw();
    }

  private:
    void draw() {
        const double mib = 1024.0 * 1024.0;
        if (total_ == 0) {
            stream_ << fmt::format("\r{:.1f} MiB", static_cast<double>(done_) / mib) << std::flush;
            return;
        }
        constexpr std::uint64_t width = 30;
        const std::uint64_t filled = width * std::min(done_, total_) / total_;
        stream_ << fmt::format("\r[{}{}] {:3}%  {:.1f}/{:.1f} MiB", std::string(filled, '#'),
                               std::string(width - filled, '.'),
                               100 * std::min(done_, total_) / total_,
                               static_cast<double>(done_) / mib, static_cast<double>(total_) / mib)
                << std::flush;
    }

    std::ostream& stream_;
    bool drawn_ = false;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

bool on_terminal(const Context& context) {
    return &context.err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

void latest_release(Context& context, Args& args) {
    const Model model = model_option(args);
    args.finish();
    const auto repository = repository_of(model);
    const auto release = repository.get_latest_release();
    const auto container = release.find_asset(get_model_data(model).firmware_pattern_string);
    context.emit({{"model", std::string(to_string(model))},
                  {"repository", repository.owner + "/" + repository.name},
                  {"tag", release.tag},
                  {"assets", release.assets},
                  {"container", container ? json(container->url) : json(nullptr)}},
                 release.tag);
}

void download_release(Context& context, Args& args) {
    const Model model = model_option(args);
    const auto tag = args.option("version");
    const std::string directory = args.option("dir").value_or(".");
    const bool overwrite = args.flag("overwrite");
    args.finish();
    const auto release = repository_of(model).get_release_or_latest(tag);
    const auto asset = release.require_asset(get_model_data(model).firmware_pattern_string);
    std::optional<ProgressBar> bar;
    ProgressCallback progress;
    if (on_terminal(context) && !context.json) {
        bar.emplace(context.err);
        progress = [&bar](std::uint64_t done, std::uint64_t total) { bar->update(done, total); };
    }
    const auto path = asset.download_to_dir(directory, overwrite, progress);
    bar.reset();
    context.emit({{"tag", release.tag},
                  {"url", asset.url},
                  {"path", path.string()},
                  {"size", std::filesystem::file_size(path)}},
                 fmt::format("Downloaded firmware {} to {}", release.tag, path.string()));
}

std::string optional_version(const std::optional<Version>& version) {
    return version ? version->to_string() : "-";
}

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
        Args model_args({"--model", *model});
        container = cantrel::FirmwareContainer::parse(file, model_option(model_args));
    } else {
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

void register_firmware_commands(Registry& registry) {
    registry.add({"firmware latest", "[--model qb3|qbpk]",
                  "Print the newest firmware release of a model (default qb3)", latest_release});
    registry.add({"firmware download", "[--model M] [--version TAG] [--dir D] [--overwrite]",
                  "Download a release's firmware container (the newest without --version)",
                  download_release});
    registry.add({"firmware inspect", "[--model M] FILE",
                  "Show a firmware container's version, requirements and images",
                  inspect_container});
}

const GroupRegistration registration(register_firmware_commands);

}  // namespace

}  // namespace quillbox::cli
