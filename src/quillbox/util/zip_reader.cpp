/*
 * Opens an in-memory ZIP archive read-only with consistency checks and reads a member whole into a
 * buffer sized from its recorded uncompressed size, which must be known and within the caller's
 * limit. The raw archive handle is discarded in the destructor when it was opened.
 */
#include "quillbox/util/zip_reader.hpp"

#include <zip.h>

#include "quillbox/errors.hpp"

namespace quillbox::util {

ZipReader::ZipReader(ByteView archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (source != nullptr) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        // On failure the source is still ours to free; on success the archive owns it.
        if (archive_ == nullptr)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    if (archive_ == nullptr)
        throw ValueError("Not a valid ZIP archive");
}

ZipReader::~ZipReader() {
    if (archive_ != nullptr)
        zip_discard(archive_);
}

std::optional<Bytes> ZipReader::read(const std::string& name, std::size_t max_size) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Any stat failure, not only a missing name, yields absent.
    if (zip_stat(archive_, name.c_str(), 0, &stat) != 0)
        return std::nullopt;
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > max_size)
        throw ValueError("The archive member " + name + " is too large");
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive_, stat.index, 0),
                                                           zip_fclose);
    if (!file)
        throw ValueError("The archive member " + name + " cannot be read");
    Bytes data(static_cast<std::size_t>(stat.size));
    std::size_t got = 0;
    while (got < data.size()) {
        auto n = zip_fread(file.get(), data.data() + got, data.size() - got);
        // Zero or a negative count before the buffer is full means the member is shorter than
        // recorded, or cannot be decompressed.
        if (n <= 0)
            throw ValueError("The archive member " + name + " cannot be read");
        got += static_cast<std::size_t>(n);
    }
    // One more read reports a CRC mismatch of the member, which only shows at its end.
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0)
        throw ValueError("The archive member " + name + " cannot be read");
    return data;
}

}  // namespace quillbox::util
