/*
 * Wraps a libzip archive opened read-only with consistency checks, from a caller's buffer or from
 * a file, and turns libzip failures into ValueError or IoError that name the archive by `what`.
 * read decompresses one member in 16 KiB chunks into a growing buffer that stops at the caller's
 * limit.
 */
#include "quillbox/util/zip_archive.hpp"

#include <array>

#include <fmt/format.h>
#include <zip.h>

#include "quillbox/errors.hpp"

namespace quillbox {

namespace {

// Turns a libzip error code into text through a temporary zip_error_t, copying the message before
// the error is released.
std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// Discards rather than closes: the archive is read-only, so nothing is written back.
void ZipArchive::Closer::operator()(zip* archive) const {
    zip_discard(archive);
}

ZipArchive::ZipArchive(ByteView data, std::string what) : what_(std::move(what)) {
    zip_error_t error;
    zip_error_init(&error);
    // Freeing flag 0: libzip never frees `data`, hence the bytes must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source == nullptr) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ValueError(fmt::format("The {} is not a valid ZIP archive: {}", what_, reason));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // A failed open leaves the source ours to free; after a successful one the archive owns
        // it.
        zip_source_free(source);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ValueError(fmt::format("The {} is not a valid ZIP archive: {}", what_, reason));
    }
    zip_error_fini(&error);
    archive_.reset(archive);
}

ZipArchive::ZipArchive(const std::filesystem::path& path, std::string what)
    : what_(std::move(what)) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        // Opening, missing-file and read errors become IoError; any other code is reported as an
        // invalid archive.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_NOENT || code == ZIP_ER_READ)
            throw IoError(
                fmt::format("Cannot open the {} {}: {}", what_, path.string(), error_text(code)));
        throw ValueError(
            fmt::format("The {} is not a valid ZIP archive: {}", what_, error_text(code)));
    }
    archive_.reset(archive);
}

ZipArchive::~ZipArchive() = default;

bool ZipArchive::contains(const std::string& name) const {
    return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0;
}

std::vector<std::string> ZipArchive::names() const {
    std::vector<std::string> out;
    // Entries whose name libzip cannot give are skipped, so the list may be shorter than the
    // count.
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0))
            out.emplace_back(name);
    }
    return out;
}

Bytes ZipArchive::read(const std::string& name, std::uint64_t max_size) const {
    const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0)
        throw KeyError(fmt::format("The {} has no file {}", what_, name));
    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        throw ValueError(fmt::format("Cannot read {} from the {}: {}", name, what_,
                                     zip_strerror(archive_.get())));
    Bytes out;
    std::array<std::uint8_t, 16384> buffer;
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            throw ValueError(fmt::format("Cannot read {} from the {}: {}", name, what_,
                                         zip_file_strerror(file.get())));
        if (got == 0)
            break;
        // Checked before appending, so the output never exceeds max_size whatever the archive
        // declares: with max_size 20000, a first 16384-byte chunk fits, and a second full one,
        // reaching 32768, throws.
        if (out.size() + static_cast<std::uint64_t>(got) > max_size)
            throw ValueError(fmt::format("The file {} in the {} is larger than {} bytes", name,
                                         what_, max_size));
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

}  // namespace quillbox
