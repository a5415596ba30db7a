// Asset downloads from the local release service over real HTTPS: chunks and progress, limits,
// and files that are stored whole or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "quillbox/updates/repository.hpp"
#include "quillbox/updates/temporary_file.hpp"
#include "service_fixture.hpp"
#include "sim/maker/files.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::updates;
using quillbox::sim::BehaviourTarget;
using quillbox::sim::ReleaseBehaviour;
using releases_test::ReleaseServiceTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Call = std::pair<std::uint64_t, std::uint64_t>;

// Produces deterministic, non-repeating bytes: i*7 wraps modulo 256, and the i/251 term shifts the
// pattern every 251 bytes. For example, i = 251 gives (1757 + 1) mod 256 = 222.
Bytes pattern_bytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Sorted names make the full folder contents comparable, so a leftover temporary or partial file
// would show up.
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AssetTest : public ReleaseServiceTest {
  protected:
    AssetTest() {
        publish("quillbox-3-firmware", "v1.8.3", {{"firmware-qb3-v1.8.3.zip", content}});
    }

    // Each call looks up the latest release again, which sends requests to the service. The later
    // request-count checks depend on this.
    Asset asset() const {
        return Repository("Quillbox", "quillbox-3-firmware")
            .get_latest_release()
            .require_asset(R"(\.zip$)");
    }

    void write_old_file() const { std::ofstream(scratch / "firmware-qb3-v1.8.3.zip") << "old"; }

    std::string old_file() const {
        return to_string(sim::maker::read_file(scratch / "firmware-qb3-v1.8.3.zip"));
    }

    // 2 * 1024 + 300 = 2348 bytes, which arrive as two 1024-byte chunks and a 300-byte one.
    const Bytes content = pattern_bytes(2 * 1024 + 300);
};

TEST_F(AssetTest, ProgressComesPerChunkWithTheAnnouncedTotal) {
    std::vector<Call> calls;
    Bytes got =
        asset().read([&](std::uint64_t n, std::uint64_t total) { calls.emplace_back(n, total); });
    EXPECT_EQ(got, content);
    const std::uint64_t T = content.size();
    // The first call reports 0 before any data has arrived. Each later call reports the running
    // count after a chunk, and every call carries the announced total.
    EXPECT_THAT(calls, ElementsAre(Call{0, T}, Call{1024, T}, Call{2048, T}, Call{2048 + 300, T}));

    std::ostringstream stream;
    asset().download(stream);
    EXPECT_EQ(stream.str(), std::string(content.begin(), content.end()));
}

TEST_F(AssetTest, WithoutContentLengthEveryTotalIsZero) {
    misbehave(ReleaseBehaviour::NoContentLength, BehaviourTarget::Asset);
    std::vector<Call> calls;
    EXPECT_EQ(
        asset().read([&](std::uint64_t n, std::uint64_t total) { calls.emplace_back(n, total); }),
        content);
    // Without a Content-Length header the total is 0 in every call, while the counts still step as
    // 0, 1024, 2048, 2348.
    EXPECT_THAT(calls, ElementsAre(Call{0, 0}, Call{1024, 0}, Call{2048, 0}, Call{2348, 0}));
}

TEST_F(AssetTest, RedirectedDownloadsKeepTheAssetsFileName) {
    misbehave(ReleaseBehaviour::Redirect, BehaviourTarget::Asset);
    auto path = asset().download_to_dir(scratch);
    EXPECT_EQ(path, scratch / "firmware-qb3-v1.8.3.zip");
    EXPECT_EQ(sim::maker::read_file(path), content);
    EXPECT_THAT(listing(scratch), ElementsAre("firmware-qb3-v1.8.3.zip"));
}

TEST_F(AssetTest, DirectoryMustExistAndBeOne) {
    const auto missing = scratch / "missing";
    try {
        asset().download_to_dir(missing);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot download firmware: Directory " + missing.string() + " does not exist");
    }
    std::ofstream(scratch / "plain") << "x";
    try {
        asset().download_to_dir(scratch / "plain");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot download firmware: " +
                                             (scratch / "plain").string() + " is not a directory");
    }
}

TEST_F(AssetTest, AnExistingFileIsKeptUnlessOverwriteIsAsked) {
    write_old_file();
    const auto before = service->request_count();
    const auto chosen = asset();
    const auto after_lookup = service->request_count();
    try {
        chosen.download_to_dir(scratch);
        FAIL();
    } catch (const OverwriteError& e) {
        EXPECT_EQ(e.path(), scratch / "firmware-qb3-v1.8.3.zip");
        EXPECT_EQ(std::string(e.what()),
                  "File " + e.path().string() + " already exists and may not be overwritten");
    }
    EXPECT_EQ(service->request_count(), after_lookup);  // refused before any request
    EXPECT_GT(after_lookup, before);
    EXPECT_EQ(old_file(), "old");

    chosen.download_to_dir(scratch, true);
    EXPECT_EQ(sim::maker::read_file(scratch / "firmware-qb3-v1.8.3.zip"), content);
    EXPECT_THAT(listing(scratch), ElementsAre("firmware-qb3-v1.8.3.zip"));
}

TEST_F(AssetTest, AFileThatAppearsDuringTheDownloadIsNotReplaced) {
    const auto chosen = asset();
    EXPECT_THROW(chosen.download_to_dir(scratch, false,
                                        [&](std::uint64_t n, std::uint64_t) {
                                            // The file is created after the first chunk, while the
                                            // download is still running. It must survive, and the
                                            // download's own file must not remain beside it.
                                            if (n == 1024)
                                                write_old_file();
                                        }),
                 OverwriteError);
    EXPECT_EQ(old_file(), "old");
    EXPECT_THAT(listing(scratch), ElementsAre("firmware-qb3-v1.8.3.zip"));
}

TEST_F(AssetTest, FailedDownloadsLeaveTheOldFileAndNoPartialOne) {
    write_old_file();
    const auto chosen = asset();
    struct Case {
        ReleaseBehaviour behaviour;
        const char* message;
    };
    for (const auto& c :
         {Case{ReleaseBehaviour::ShortBody, "closed before the whole answer arrived"},
          Case{ReleaseBehaviour::Stall, "No data from"},
          Case{ReleaseBehaviour::ServerError, "HTTP error 500"}}) {
        // Overwrite is allowed here, yet each failure must leave the old content and no extra file
        // in the folder.
        misbehave(c.behaviour, BehaviourTarget::Asset);
        try {
            chosen.download_to_dir(scratch, true);
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        EXPECT_EQ(old_file(), "old");
        EXPECT_THAT(listing(scratch), ElementsAre("firmware-qb3-v1.8.3.zip"));
    }
    // A callback that throws stops the download the same way.
    struct Stop {};
    // An exception thrown by the callback reaches the caller unchanged and leaves the folder as it
    // was.
    EXPECT_THROW(chosen.download_to_dir(scratch, true,
                                        [](std::uint64_t n, std::uint64_t) {
                                            if (n > 0)
                                                throw Stop{};
                                        }),
                 Stop);
    EXPECT_EQ(old_file(), "old");
    EXPECT_THAT(listing(scratch), ElementsAre("firmware-qb3-v1.8.3.zip"));
}

TEST_F(AssetTest, OversizedFilesAreRefusedAtTheLimit) {
    auto settings = service_settings();
    // 100 * 1024 = 102400 bytes, the number the error message quotes.
    settings.max_asset_size = 100 * 1024;
    use_settings(settings);
    const auto chosen = asset();
    misbehave(ReleaseBehaviour::Oversized, BehaviourTarget::Asset, 1, 4 * 1024 * 1024);
    EXPECT_THROW(chosen.read(), DownloadError);
    misbehave(ReleaseBehaviour::Oversized, BehaviourTarget::Asset, 1, 4 * 1024 * 1024);
    misbehave(ReleaseBehaviour::NoContentLength, BehaviourTarget::Asset);
    std::uint64_t most = 0;
    try {
        chosen.read([&](std::uint64_t n, std::uint64_t) { most = n; });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_THAT(e.what(), HasSubstr("larger than 102400 bytes"));
    }
    // Without a length to check in advance, reading continues until the limit is reached, so the
    // last progress report is exactly 102400.
    EXPECT_EQ(most, 100u * 1024);
}

// A descriptor that could not be flushed is closed all the same: a failing disk must not leak
// one per download.
TEST(TemporaryFiles, TheDescriptorIsClosedEvenWhenTheFlushFails) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe has nothing to flush to a disk: fsync fails on it.
    EXPECT_THROW(sync_and_close(ends[1], "a pipe"), IoError);
    // errno is cleared first so that EBADF can only come from this fcntl. F_GETFD failing with
    // EBADF shows the descriptor was closed.
    errno = 0;
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(ends[0]);
}

// The name is the last path segment of the URL, without its query or fragment. Percent-escapes are
// kept as written. ".", "..", an empty segment, a backslash and control characters are refused,
// both by file_name and by download_to_dir.
TEST(AssetFileName, OnlyPlainFileNamesAreTaken) {
    struct Case {
        const char* url;
        const char* name;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://h/r/download/v1/firmware-qb3-v1.8.3.zip?x=1#top", "firmware-qb3-v1.8.3.zip"},
        {"https://h/r/a%2F..%2Fb.zip", "a%2F..%2Fb.zip"},  // not decoded, so no separator
        {"https://h/r/..", nullptr},
        {"https://h/r/.", nullptr},
        {"https://h/r/", nullptr},
        {"https://h", nullptr},
        {"https://h/r/a\\b.zip", nullptr},
        {"https://h/r/a\nb.zip", nullptr},
        {"https://h/r/a\x7f.zip", nullptr},
    };
    const auto dir = releases_test::make_temporary_directory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Asset asset("v1", c.url);
        if (c.name != nullptr) {
            EXPECT_EQ(asset.file_name(), c.name);
        } else {
            EXPECT_THROW(asset.file_name(), DownloadError);
            EXPECT_THROW(asset.download_to_dir(dir), DownloadError);
        }
    }
    // The refused cases must not have created anything in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

}  // namespace
