// Release lookups against the local release service over real HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/updates/repository.hpp"
#include "service_fixture.hpp"
#include "sim/maker/certificates.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::updates;
using quillbox::sim::BehaviourTarget;
using quillbox::sim::ReleaseBehaviour;
using releases_test::ReleaseServiceTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests updates::Repository and Release against the local release service that ReleaseServiceTest
// starts over HTTPS with the maker's CA. Tests publish releases, then use misbehave to make the
// service return crafted bodies, error statuses, redirects, stalls or oversized answers. Each test
// checks the exception type and message the lookup ends with: KeyError for an unknown tag or
// asset, HttpStatusError for other error statuses, ValueError for malformed answers,
// ConnectionError and IoError for transport and setup failures. Release values are also tested
// without the network: asset pattern search and the cleaning of notes. QB3_PATTERN selects the QB3
// container among a release's asset addresses.
const std::string QB3_PATTERN = R"(firmware-qb3-v.*\.zip$)";

Repository qb3_firmware() {
    return Repository("Quillbox", "quillbox-3-firmware");
}

// Catches only Failure, so a different exception type escapes the test. When nothing is thrown, it
// records a failure and returns an empty string, which then mismatches any expected text.
template <class Failure, class Call>
std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.what();
    }
    ADD_FAILURE() << "no failure of the expected kind";
    return {};
}

class RepositoryTest : public ReleaseServiceTest {};

TEST_F(RepositoryTest, FindsTheLatestReleaseAndReleasesByTag) {
    release(Model::QB3, "v1.8.2");
    release(Model::QB3, "v1.8.3");
    release(Model::QBPK, "v1.0.0");
    // The files are listed as b.txt then a.txt to show that asset order follows the API answer,
    // not the names.
    publish("quillbox-3-firmware", "v1.9.0-rc.1", {{"b.txt", {1}}, {"a.txt", {2}}});
    release(Model::QB3, "v1.8.3");  // published again: the newest now

    auto latest = qb3_firmware().get_latest_release();
    EXPECT_EQ(latest.tag, "v1.8.3");
    EXPECT_EQ(latest.to_string(), "v1.8.3");
    ASSERT_EQ(latest.assets.size(), 1u);
    // An asset is a full download address under the service's base, not just a file name.
    EXPECT_EQ(latest.assets[0],
              service->base_url() +
                  "/Quillbox/quillbox-3-firmware/releases/download/v1.8.3/firmware-qb3-v1.8.3.zip");

    auto listed = qb3_firmware().get_release("v1.9.0-rc.1");
    EXPECT_EQ(listed.tag, "v1.9.0-rc.1");
    EXPECT_THAT(listed.assets,
                ::testing::ElementsAre(HasSubstr("/b.txt"), HasSubstr("/a.txt")));  // API order

    EXPECT_EQ(qb3_firmware().get_release_or_latest("v1.8.2").tag, "v1.8.2");
    // An empty tag and no tag both fall back to the latest release.
    EXPECT_EQ(qb3_firmware().get_release_or_latest("").tag, "v1.8.3");
    EXPECT_EQ(qb3_firmware().get_release_or_latest(std::nullopt).tag, "v1.8.3");
    // Each repository keeps its own releases: the passkey firmware's latest is its only one.
    EXPECT_EQ(Repository("Quillbox", "quillbox-passkey-firmware").get_latest_release().tag,
              "v1.0.0");
}

TEST_F(RepositoryTest, UnknownTagIsNotFoundButOtherErrorStatusesAreTheClients) {
    release(Model::QB3, "v1.8.3");
    // An unknown tag is a KeyError worded as a missing release, not an HTTP error.
    EXPECT_EQ(failure_of<KeyError>([] { qb3_firmware().get_release("v9.9.9"); }),
              "Failed to find firmware release v9.9.9");

    // The next two lookups both receive status 500.
    misbehave(ReleaseBehaviour::ServerError, BehaviourTarget::Api, 2);
    auto status =
        failure_of<platform::HttpStatusError>([] { qb3_firmware().get_release("v1.8.3"); });
    // An HttpStatusError names the code, its reason phrase and the address asked.
    EXPECT_THAT(status,
                StartsWith("HTTP error 500 (Internal Server Error) for https://127.0.0.1:"));
    EXPECT_THAT(failure_of<platform::HttpStatusError>([] { qb3_firmware().get_latest_release(); }),
                StartsWith("HTTP error 500"));
    // A repository without releases answers 404 for "latest": an error status, not a missing tag.
    EXPECT_THAT(failure_of<platform::HttpStatusError>(
                    [] { Repository("Quillbox", "nothing").get_latest_release(); }),
                StartsWith("HTTP error 404 (Not Found)"));
}

TEST_F(RepositoryTest, AnswersThatAreNoReleaseFail) {
    struct Case {
        const char* body;
        const char* message;
    };
    // Each body replaces one latest answer. A release with no assets gets its own message.
    // Malformed answers are matched as substrings because the full text also names where the
    // answer came from. A wrong JSON type for tag_name is reported by field.
    const Case cases[] = {
        {R"({"tag_name": "v1.0.0", "assets": []})", "No update files for firmware release v1.0.0"},
        {"[]", "is not a JSON object"},
        {"{\"tag_name\": ", "is not valid JSON"},
        {R"({"assets": []})", "has no \"tag_name\""},
        {R"({"tag_name": "v1.0.0"})", "has no \"assets\""},
        {R"({"tag_name": "v1.0.0", "assets": [{"name": "x"}]})", "has no \"browser_download_url\""},
        {R"({"tag_name": 7, "assets": []})", "\"tag_name\" of the release"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        misbehave(ReleaseBehaviour::Body, BehaviourTarget::Api, 1, 0, c.body);
        EXPECT_THAT(failure_of<ValueError>([] { qb3_firmware().get_latest_release(); }),
                    HasSubstr(c.message));
    }
}

TEST_F(RepositoryTest, AssetSelectionNeedsExactlyOneMatch) {
    release(Model::QB3, "v1.8.3");
    // The service lists the container asset twice in this answer, so the pattern matches two
    // addresses.
    misbehave(ReleaseBehaviour::TwoMatchingAssets, BehaviourTarget::Api);
    auto doubled = qb3_firmware().get_latest_release();
    ASSERT_EQ(doubled.assets.size(), 2u);
    const std::string multiple = "Found multiple assets for release v1.8.3 matching " + QB3_PATTERN;
    // find_asset and require_asset both refuse ambiguity with the same ValueError, rather than
    // picking one.
    EXPECT_EQ(failure_of<ValueError>([&] { doubled.find_asset(QB3_PATTERN); }), multiple);
    EXPECT_EQ(failure_of<ValueError>([&] { doubled.require_asset(QB3_PATTERN); }), multiple);

    // This lookup sees the normal answer with a single asset.
    auto single = qb3_firmware().get_latest_release();
    EXPECT_EQ(single.require_asset(QB3_PATTERN).url, single.assets[0]);
    // The selected asset carries its URL and the release's tag.
    EXPECT_EQ(single.require_asset(QB3_PATTERN).tag, "v1.8.3");
    const std::string qbpk = R"(firmware-qbpk-v.*\.zip$)";
    // Where nothing matches, find_asset returns empty but require_asset throws KeyError.
    EXPECT_FALSE(single.find_asset(qbpk));
    EXPECT_EQ(failure_of<KeyError>([&] { single.require_asset(qbpk); }),
              "Failed to find asset for release v1.8.3 matching " + qbpk);
}

// The notes ("body") and the sizes the service lists come with a release; odd ones are left out
// rather than failing a lookup that needs neither.
TEST_F(RepositoryTest, NotesAndSizesComeWithTheRelease) {
    // A size of 4096 is kept, while the negative size on the other asset is treated as no size
    // instead of failing the lookup.
    misbehave(ReleaseBehaviour::Body, BehaviourTarget::Api, 1, 0,
              R"({"tag_name": "v1.0.0", "body": "Fixes", "assets": [)"
              R"({"browser_download_url": "https://h/firmware-qb3-v1.0.0.zip", "size": 4096},)"
              R"({"browser_download_url": "https://h/other.zip", "size": -1}]})");
    const auto release = qb3_firmware().get_latest_release();
    EXPECT_EQ(release.notes, "Fixes");
    EXPECT_EQ(release.require_asset(QB3_PATTERN).size, 4096u);
    // The pattern "other" is searched anywhere in the address.
    EXPECT_FALSE(release.require_asset("other").size);

    misbehave(ReleaseBehaviour::Body, BehaviourTarget::Api, 1, 0,
              R"({"tag_name": "v1.0.0", "body": null, "assets": [{"browser_download_url": "x"}]})");
    const auto bare = qb3_firmware().get_latest_release();
    EXPECT_EQ(bare.notes, "");
    EXPECT_FALSE(bare.require_asset("x").size);
}

TEST(ReleaseValues, NotesAreShownAsPlainTextOfBoundedLength) {
    struct Case {
        std::string name;
        std::string notes;
        std::string shown;
    };
    const std::string many_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14";
    // Markdown heading marks, emphasis and backticks are removed, but a # inside text stays, and
    // CRLF becomes LF. Escape, delete and the two-byte C1 control are dropped, and the tab turns
    // into a space. Fourteen lines are cut to twelve plus an ellipsis. The second é would pass the
    // length bound, so the text stops after the first é instead of between its two bytes.
    const std::vector<Case> cases{
        {"markdown marks", "## Fixes\r\n\r\n- **bold** `code` #tag\n", "Fixes\n\n- bold code #tag"},
        {"control characters",
         "a\x1b[31mb\tc\x7f\xc2\x9b"
         "d",
         "a[31mb cd"},
        {"blank lines around", "\n\n  \nline\n\n", "line"},
        {"too many lines", many_lines, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12…"},
        {"too long, cut at a whole character", std::string(799, 'x') + "éé",
         std::string(799, 'x') + "é…"},
        {"none", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // release_notes_text is a plain function, so no service is needed.
        EXPECT_EQ(release_notes_text(c.notes), c.shown);
    }
}

TEST(ReleaseValues, PatternsSearchTheWholeAddressAndAnchorsBind) {
    Release release(
        "v1.8.3", {"https://h/x/firmware-qb3-v1.8.3.zip?download=1", "https://h/x/notes-qb3.txt"});
    EXPECT_FALSE(release.find_asset(QB3_PATTERN));  // "$" does not pass the query
    EXPECT_EQ(release.find_asset("notes")->url, "https://h/x/notes-qb3.txt");  // matches anywhere
    // A release with no assets cannot be built, which matches the lookup's "No update files"
    // error.
    EXPECT_THROW(Release("v1.0.0", {}), ValueError);
    // A pattern that does not compile is a ValueError, not a crash.
    EXPECT_THROW(release.find_asset("(unclosed"), ValueError);
}

// Addresses and file names are outside text: matching them takes time linear in their length,
// however long, and an answer's texts are bounded before anything else sees them.
TEST_F(RepositoryTest, LongAssetAddressesGiveAResultOrACleanFailure) {
    // Addresses of 20 thousand to 900 thousand characters exercise the matcher's linear time.
    for (const std::size_t length : {20'000u, 100'000u, 900'000u}) {
        SCOPED_TRACE(length);
        const std::string url =
            "https://127.0.0.1/x/firmware-qb3-v" + std::string(length, 'a') + ".zip";
        // Straight to the matcher: a result.
        const Release release("v1.8.3", {url, "https://127.0.0.1/x/notes.txt"});
        // The .* pattern still matches at the longest length.
        ASSERT_TRUE(release.find_asset(QB3_PATTERN));
        EXPECT_EQ(release.require_asset(QB3_PATTERN).url, url);
        EXPECT_FALSE(release.find_asset(R"(firmware-qbpk-v.*\.zip$)"));
        // The container address with .sb2 still names no variant, so it is not an image name.
        EXPECT_FALSE(cantrel::parse_filename(url.substr(0, url.size() - 4) + ".sb2"));
        // A long pre-release suffix in an image name still parses, and the major version reads 1.
        const auto named = cantrel::parse_filename("firmware-qb3xn-lpc55-v1.8.3-" +
                                                   std::string(length, 'a') + ".sb2");
        ASSERT_TRUE(named);
        EXPECT_EQ(named->second.major(), 1u);

        // From the service: a clean failure.
        const std::string body =
            nlohmann::json{{"tag_name", "v1.8.3"}, {"assets", {{{"browser_download_url", url}}}}}
                .dump();
        // The same address sent by the service is refused as longer than 8192 bytes before any
        // matching takes place.
        misbehave(ReleaseBehaviour::Body, BehaviourTarget::Api, 1, 0, body);
        EXPECT_THAT(
            failure_of<ValueError>([] { qb3_firmware().get_latest_release(); }),
            HasSubstr("\"browser_download_url\" of the release from " + service->base_url() +
                      "/repos/Quillbox/quillbox-3-firmware/releases/latest is longer "
                      "than 8192 bytes"));
    }
    // A tag of 257 characters is refused with a message that names tag_name and the request
    // address.
    const std::string tag(257, 'v');
    misbehave(ReleaseBehaviour::Body, BehaviourTarget::Api, 1, 0,
              nlohmann::json{{"tag_name", tag},
                             {"assets", {{{"browser_download_url", "https://h/a.zip"}}}}}
                  .dump());
    EXPECT_THAT(failure_of<ValueError>([] { qb3_firmware().get_latest_release(); }),
                HasSubstr("\"tag_name\" of the release from"));
}

// Records the address of each request and answers nothing.
class RecordingClient : public platform::HttpClient {
  public:
    // Throwing right after recording stops Repository before it reads any answer, so the test sees
    // only the addresses that were built.
    void get(const platform::HttpRequest& request, platform::HttpSink&) override {
        urls.push_back(request.url);
        throw ConnectionError("recorded");
    }
    std::vector<std::string> urls;
};

TEST_F(RepositoryTest, OwnerNameAndTagArePercentEncodedPathSegments) {
    auto client = std::make_shared<RecordingClient>();
    // The owner has a space and the repository name a slash. The empty second member of
    // HttpContext gives no cancellation.
    Repository repository("Quill box", "../x", HttpContext{client, {}});
    EXPECT_THROW(repository.get_release("v1/../../admin?x#y"), ConnectionError);
    EXPECT_THROW(repository.get_latest_release(), ConnectionError);
    const std::string base = service->base_url();
    // Space, slash, ? and # are percent-encoded while dots stay. So no name or tag can add path
    // segments, a query or a fragment.
    EXPECT_THAT(client->urls,
                ::testing::ElementsAre(
                    base + "/repos/Quill%20box/..%2Fx/releases/tags/v1%2F..%2F..%2Fadmin%3Fx%23y",
                    base + "/repos/Quill%20box/..%2Fx/releases/latest"));
    // Against the service, such a tag stays a tag that does not exist.
    EXPECT_EQ(failure_of<KeyError>([] { qb3_firmware().get_release("../v1.8.3"); }),
              "Failed to find firmware release ../v1.8.3");
}

TEST_F(RepositoryTest, OversizedAnswersAreRefused) {
    release(Model::QB3, "v1.8.3");
    // The answer exceeds the 1048576-byte (1 MiB) bound on answers.
    misbehave(ReleaseBehaviour::Oversized, BehaviourTarget::Api);
    EXPECT_THAT(failure_of<ValueError>([] { qb3_firmware().get_latest_release(); }),
                HasSubstr("is larger than 1048576 bytes"));
    // Without a content-length the reading stops at the limit.
    misbehave(ReleaseBehaviour::Oversized, BehaviourTarget::Api);
    // With both behaviours set before the lookup, the oversized answer comes without a declared
    // length.
    misbehave(ReleaseBehaviour::NoContentLength, BehaviourTarget::Api);
    EXPECT_THAT(failure_of<ValueError>([] { qb3_firmware().get_latest_release(); }),
                HasSubstr("is larger than 1048576 bytes"));
}

TEST_F(RepositoryTest, RedirectsAreFollowedAndNoContentLengthIsFine) {
    release(Model::QB3, "v1.8.3");
    // One redirect comes before the real answer, and the tag comes through unchanged.
    misbehave(ReleaseBehaviour::Redirect, BehaviourTarget::Api);
    EXPECT_EQ(qb3_firmware().get_latest_release().tag, "v1.8.3");
    // An answer without Content-Length is read to its end and parsed normally.
    misbehave(ReleaseBehaviour::NoContentLength, BehaviourTarget::Api);
    EXPECT_EQ(qb3_firmware().get_latest_release().tag, "v1.8.3");
    // A redirect loop ends.
    misbehave(ReleaseBehaviour::Redirect, BehaviourTarget::Api, 0);
    // An endless chain of redirects ends with a ConnectionError instead of hanging.
    EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                StartsWith("Too many redirects"));
}

TEST_F(RepositoryTest, AStalledServerFailsAfterTheInactivityTimeOut) {
    release(Model::QB3, "v1.8.3");
    misbehave(ReleaseBehaviour::Stall, BehaviourTarget::Api);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                ::testing::MatchesRegex("No data from https://127.0.0.1:[0-9]+/repos/.* for 1 s"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Every stall asked for through the service's control is honoured, however many stalled
// connections came before, and each is used up by one request.
TEST_F(RepositoryTest, EachStallAskedForIsHonouredAfterEarlierOnes) {
    release(Model::QB3, "v1.8.3");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The stall is requested through the raw control operation. The lookup after the stalled
        // one succeeds, so each stall serves one request.
        service->control({{"op", "release_behaviour"}, {"behaviour", "stall"}, {"on", "api"}});
        EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                    HasSubstr("No data from"));
        EXPECT_EQ(qb3_firmware().get_latest_release().tag, "v1.8.3");
    }
}

TEST_F(RepositoryTest, ACancelledLookupEndsWithoutWaitingForTheServer) {
    release(Model::QB3, "v1.8.3");
    auto settings = service_settings();
    // With a 600 s inactivity timeout, only cancellation can end the wait within the test's bound.
    settings.http_inactivity_timeout_s = 600;
    use_settings(settings);
    misbehave(ReleaseBehaviour::Stall, BehaviourTarget::Api);
    const auto started = std::chrono::steady_clock::now();
    // The cancel predicate turns true 300 ms after the start, and the lookup must then throw
    // HttpCancelledError.
    Repository repository("Quillbox", "quillbox-3-firmware",
                          HttpContext{platform::default_http_client(), [started] {
                                          return std::chrono::steady_clock::now() - started >
                                                 std::chrono::milliseconds(300);
                                      }});
    EXPECT_THROW(repository.get_latest_release(), platform::HttpCancelledError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(RepositoryTest, NoServiceIsAConnectionError) {
    const std::string base = service->base_url();
    // The base address is saved first because resetting the service stops it.
    service.reset();
    EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                StartsWith("Cannot reach " + base));
}

TEST_F(RepositoryTest, UntrustedCertificatesAndWrongHostNamesAreRefused) {
    release(Model::QB3, "v1.8.3");
    // Without the maker's CA the service is a stranger.
    auto untrusted = service_settings();
    // Without ca_bundle, the service's certificate from the maker's CA cannot be verified.
    untrusted.ca_bundle.reset();
    use_settings(untrusted);
    EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                HasSubstr("could not be verified"));

    // A trusted CA whose certificate names another address.
    const auto other = scratch / "other";
    // A CA for a different address, with the same releases copied, so only the certificate's name
    // differs.
    sim::maker::write_certificates(other / "ca", "127.0.0.2");
    std::filesystem::copy(dir / "releases", other / "releases",
                          std::filesystem::copy_options::recursive);
    sim::ReleaseService wrong_name(other);
    auto settings = service_settings();
    settings.api_base_url = wrong_name.base_url();
    settings.ca_bundle = (other / "ca" / "ca.pem").string();
    use_settings(settings);
    EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                HasSubstr("could not be verified"));
    // No request reached the second service, so the refusal happened during the TLS handshake.
    EXPECT_EQ(wrong_name.request_count(), 0u);

    // Only https is spoken, and a CA file that cannot be read is said to be so.
    settings.api_base_url = "http://127.0.0.1:1";
    use_settings(settings);
    // A plain http address is refused before any connection is tried.
    EXPECT_THAT(failure_of<ConnectionError>([] { qb3_firmware().get_latest_release(); }),
                HasSubstr("only https addresses are allowed"));
    settings = service_settings();
    settings.ca_bundle = (scratch / "missing.pem").string();
    use_settings(settings);
    // A CA path that cannot be read is an IoError, not a ConnectionError.
    EXPECT_THAT(failure_of<IoError>([] { qb3_firmware().get_latest_release(); }),
                StartsWith("Cannot read the CA file"));
}

}  // namespace
