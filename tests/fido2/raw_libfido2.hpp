/*
 * Drives libfido2 on a HID handle of its own, with its four I/O callbacks routing every CTAPHID
 * report through the platform's HID seam, so libfido2 reaches whichever key
 * `quillbox::platform::current()` exposes. The constructor installs the callbacks and opens the
 * path, and `io_open` runs inside that `fido_dev_open` call, so a platform must be current when
 * the object is built. `make_passkey` builds a resident ES256 credential and hands back libfido2's
 * status unchanged. `users` walks credential management, party by party, into a map of user names.
 * The object solely owns its `fido_dev_t`: copying is deleted, and the destructor closes and then
 * frees it.
 */
#pragma once
// libfido2 used directly, on a HID handle of its own through the platform's HID seam: a client
// apart from the library under test, which makes discoverable credentials on a key and confirms
// what the key holds.

#include <fido.h>
#include <fido/credman.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/platform/platform.hpp"

namespace fido2_test {

class RawLibfido2 {
  public:
    explicit RawLibfido2(const std::string& path) : device_(fido_dev_new()) {
        // These callbacks take the place of libfido2's own HID transport, so each open, read,
        // write and close goes through the platform's `HidDevice`.
        static const fido_dev_io_t io = {io_open, io_close, io_read, io_write};
        if (device_ == nullptr || fido_dev_set_io_functions(device_, &io) != FIDO_OK ||
            fido_dev_open(device_, path.c_str()) != FIDO_OK) {
            // The device is freed here because a constructor that throws never runs the
            // destructor. Without this step a failed open would leak the libfido2 handle.
            fido_dev_free(&device_);
            throw std::runtime_error("libfido2 could not open the key");
        }
    }
    ~RawLibfido2() {
        fido_dev_close(device_);
        fido_dev_free(&device_);
    }
    RawLibfido2(const RawLibfido2&) = delete;
    RawLibfido2& operator=(const RawLibfido2&) = delete;

    // A discoverable ES256 credential for `user_name` (user handle "id-" + name); libfido2's
    // status.
    int make_passkey(const std::string& rp_id, const std::string& user_name,
                     const std::string& display_name, const char* pin) {
        fido_cred_t* cred = fido_cred_new();
        // Any 32 bytes serve as the client-data hash, because the credential is freed straight
        // after creation and its attestation is never checked.
        const quillbox::Bytes hash(32, 0x42);
        // A name such as "alice" gets the user handle "id-alice", so each distinct name gets its
        // own handle.
        const std::string user_id = "id-" + user_name;
        // Each setter runs only while the status is still `FIDO_OK`. The first failing step's
        // status is therefore the one returned, and every step after it is skipped.
        int status = fido_cred_set_type(cred, COSE_ES256);
        if (status == FIDO_OK)
            status = fido_cred_set_clientdata_hash(cred, hash.data(), hash.size());
        if (status == FIDO_OK)
            status = fido_cred_set_rp(cred, rp_id.c_str(), nullptr);
        if (status == FIDO_OK)
            status = fido_cred_set_user(
                cred, reinterpret_cast<const unsigned char*>(user_id.data()), user_id.size(),
                user_name.c_str(), display_name.c_str(), nullptr);
        if (status == FIDO_OK)
            status = fido_cred_set_rk(cred, FIDO_OPT_TRUE);
        if (status == FIDO_OK)
            status = fido_dev_make_cred(device_, cred, pin);
        // The credential is freed on success and on every failure path alike, so the caller owns
        // nothing afterwards.
        fido_cred_free(&cred);
        return status;
    }

    // The user names of every credential, by party.
    std::map<std::string, std::set<std::string>> users(const char* pin) {
        std::map<std::string, std::set<std::string>> found;
        fido_credman_rp_t* rp = fido_credman_rp_new();
        // `FIDO_ERR_NO_CREDENTIALS` is not treated as an error. The loop condition `status ==
        // FIDO_OK` then skips the walk, and an empty map comes back.
        const int status = fido_credman_get_dev_rp(device_, rp, pin);
        if (status != FIDO_OK && status != FIDO_ERR_NO_CREDENTIALS) {
            fido_credman_rp_free(&rp);
            throw std::runtime_error("libfido2 could not list the parties: " +
                                     std::string(fido_strerr(status)));
        }
        for (std::size_t i = 0; status == FIDO_OK && i < fido_credman_rp_count(rp); ++i) {
            const std::string rp_id = fido_credman_rp_id(rp, i);
            fido_credman_rk_t* rk = fido_credman_rk_new();
            // A party whose credentials cannot be listed is skipped without error, so it is simply
            // absent from the result.
            if (fido_credman_get_dev_rk(device_, rp_id.c_str(), rk, pin) == FIDO_OK) {
                for (std::size_t j = 0; j < fido_credman_rk_count(rk); ++j) {
                    const char* name = fido_cred_user_name(fido_credman_rk(rk, j));
                    // A credential with no user name is recorded as an empty string. The set
                    // merges duplicate names under one party.
                    found[rp_id].insert(name != nullptr ? name : "");
                }
            }
            fido_credman_rk_free(&rk);
        }
        fido_credman_rp_free(&rp);
        return found;
    }

  private:
    // Boxes the platform device so that libfido2 carries it as one opaque pointer, which
    // `io_close` later deletes.
    struct Handle {
        std::unique_ptr<quillbox::platform::HidDevice> device;
    };

    // Null tells libfido2 the open failed, so `fido_dev_open` fails and the constructor throws.
    static void* io_open(const char* path) {
        try {
            return new Handle{quillbox::platform::current().hid->open(path)};
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    static void io_close(void* handle) { delete static_cast<Handle*>(handle); }
    // A negative `ms` is turned into a 60 s wait. A timeout (no report) or any exception becomes
    // -1. A report longer than `length` is cut to fit the buffer, and the count actually copied is
    // returned.
    static int io_read(void* handle, unsigned char* buffer, std::size_t length, int ms) {
        try {
            auto report = static_cast<Handle*>(handle)->device->read(
                std::chrono::milliseconds(ms < 0 ? 60000 : ms));
            if (!report)
                return -1;
            const std::size_t n = std::min(length, report->size());
            std::copy_n(report->begin(), n, buffer);
            return static_cast<int>(n);
        } catch (const std::exception&) {
            return -1;
        }
    }
    // The whole length is reported as written once `write` returns. Any exception turns into -1
    // for libfido2.
    static int io_write(void* handle, const unsigned char* data, std::size_t length) {
        try {
            static_cast<Handle*>(handle)->device->write(quillbox::ByteView(data, length));
            return static_cast<int>(length);
        } catch (const std::exception&) {
            return -1;
        }
    }

    fido_dev_t* device_;
};

}  // namespace fido2_test
