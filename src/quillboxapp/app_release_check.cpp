/*
 * Runs one release lookup on whatever thread the object lives on and turns the result into exactly
 * one of two signals: the newest release's tag on success, or the failure's text after logging it
 * as a warning.
 */
#include "quillboxapp/app_release_check.hpp"

#include "quillbox/logging.hpp"
#include "quillbox/updates/repository.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger log("quillboxapp.app_release_check");

}  // namespace

void AppReleaseCheck::run() {
    using namespace quillbox::updates;
    try {
        HttpContext http;
        // The lambda holds its own copy of the shared flag, so the request can still read it
        // however long the lookup takes.
        http.cancelled = [cancelled = cancelled_] { return cancelled->load(); };
        const Repository repository(REPOSITORY_OWNER, APP_REPOSITORY_NAME, std::move(http));
        const auto release = repository.get_latest_release();
        emit latest_found(QString::fromStdString(release.tag));
    } catch (const std::exception& failure) {
        log.warning("Cannot look up the newest application release: {}", failure.what());
        emit failed(QString::fromUtf8(failure.what()));
    }
}

}  // namespace quillboxapp
