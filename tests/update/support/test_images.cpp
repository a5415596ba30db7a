#include "update/support/test_images.hpp"

#include <sstream>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace update_test {

using namespace quillbox;

sim::maker::ImageWriter test_image_writer(Variant variant) {
    // With the break "wrong-version", a request for 1.8.3 yields an image that reads 1.8.4.
    return {{"wrong-version"}, [variant](const sim::maker::ImageRequest& request) {
                Version version = request.version;
                if (request.break_check == "wrong-version")
                    version = Version(version.major(), version.minor(), version.patch() + 1);
                const std::string text =
                    fmt::format("test image {} {} {} signed {}\n", to_string(variant),
                                model_code(request.model), version.to_string(),
                                sim::maker::to_string(request.signer));
                Bytes image(text.begin(), text.end());
                // Padding only grows the image: a requested size below the line's length leaves it
                // longer than asked.
                if (image.size() < request.size)
                    image.resize(request.size, '.');
                return image;
            }};
}

cantrel::FirmwareMetadata parse_test_image(Variant variant, ByteView data, Model model) {
    const std::string text(data.begin(), data.end());
    // Only the text before the first newline is parsed, so the padding is ignored. Without a
    // newline, npos makes substr take everything.
    std::istringstream words(text.substr(0, text.find('\n')));
    std::string test, image, image_variant, code, version, signed_word, signer;
    words >> test >> image >> image_variant >> code >> version >> signed_word >> signer;
    if (test != "test" || image != "image" || signed_word != "signed")
        throw ValueError("not a test image");
    if (image_variant != to_string(variant))
        throw ValueError(fmt::format("a {} image, not {}", image_variant, to_string(variant)));
    if (code != model_code(model))
        throw ValueError(fmt::format("an image for {}", code));
    const Version full = Version::from_v_str(version);
    // Only major, minor and patch are kept. signed_by starts unset and signed_by_quillbox false,
    // and any signer word besides official or test leaves them so.
    cantrel::FirmwareMetadata metadata{Version(full.major(), full.minor(), full.patch()),
                                       std::nullopt, false};
    if (signer == "official") {
        metadata.signed_by = "Quillbox";
        metadata.signed_by_quillbox = true;
    } else if (signer == "test") {
        metadata.signed_by = "Quillbox Test";
    }
    return metadata;
}

}  // namespace update_test
