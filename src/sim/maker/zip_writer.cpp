/*
 * Builds a ZIP archive through an in-memory libzip buffer source and copies the finished bytes
 * out.
 */
#include "sim/maker/zip_writer.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "quillbox/errors.hpp"

namespace quillbox::sim::maker {

namespace {

struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

Bytes write_zip(const std::vector<ZipMember>& members) {
    zip_error_t error;
    zip_error_init(&error);
    // The archive writes into this initially empty buffer.
    std::unique_ptr<zip_source_t, SourceDeleter> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        throw Error("Cannot create a ZIP buffer");
    // The archive releases the source when it closes; keep it to read the result.
    zip_source_keep(buffer.get());
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(buffer.get());
        throw Error(fmt::format("Cannot start a ZIP archive: {}", zip_error_strerror(&error)));
    }
    for (const auto& member : members) {
        // The member bytes are not copied (freep is 0), and libzip reads them when the archive
        // closes, so `members` must outlive zip_close.
        zip_source_t* source =
            zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
        if (source == nullptr ||
            zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that zip_file_add did not take still has to be freed here; zip_discard then
            // drops the archive without writing it.
            if (source != nullptr)
                zip_source_free(source);
            zip_discard(archive);
            throw Error(fmt::format("Cannot add {} to a ZIP archive", member.name));
        }
    }
    if (zip_close(archive) != 0) {
        // The message is copied first because zip_discard frees the archive that holds it.
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw Error("Cannot write a ZIP archive: " + reason);
    }
    zip_source_t* source = buffer.get();
    // The buffer is opened, its size found by seeking to the end, then read whole from the start.
    if (zip_source_open(source) != 0 || zip_source_seek(source, 0, SEEK_END) != 0)
        throw Error("Cannot read back a ZIP archive");
    const zip_int64_t size = zip_source_tell(source);
    zip_source_seek(source, 0, SEEK_SET);
    Bytes bytes(static_cast<std::size_t>(size));
    const zip_int64_t got = zip_source_read(source, bytes.data(), bytes.size());
    zip_source_close(source);
    if (got != size)
        throw Error("Cannot read back a ZIP archive");
    return bytes;
}

}  // namespace quillbox::sim::maker
