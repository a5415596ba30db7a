#pragma once
// Stand-in firmware images until the image formats have readers and writers of their own: a line
// of text "test image {variant} {model} {version} signed {signer}", padded, and a reader that
// yields the metadata the line names.

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/model.hpp"
#include "sim/maker/identity_part.hpp"

namespace update_test {

// Knows the break "wrong-version": the image carries the next patch version.
quillbox::sim::maker::ImageWriter test_image_writer(quillbox::Variant variant);

// Reads a test image of `variant`; ValueError for anything else (another variant's image too).
// Official images are signed by "Quillbox", test images by "Quillbox Test".
quillbox::cantrel::FirmwareMetadata parse_test_image(quillbox::Variant variant,
                                                     quillbox::ByteView data,
                                                     quillbox::Model model);

}  // namespace update_test
