#pragma once
// The maker folder's TLS identity: a CA and a server certificate for 127.0.0.1 signed by it
// (P-256, SHA-256, ten years), for the local release service.
//   DIR/ca/ca.pem, DIR/ca/ca-key.pem (0600)
//   DIR/ca/server.pem (server certificate, then the CA), DIR/ca/server-key.pem (0600)

#include <filesystem>

namespace quillbox::sim::maker {

// Creates whatever of the four files is missing; existing ones are kept. A missing CA makes a
// new CA and a new server certificate.
void ensure_certificates(const std::filesystem::path& ca_dir);

// A CA and a server certificate for `host_ip` written to `dir` under the same names, unrelated
// to any maker folder: for tests that need a server nobody trusts or one with the wrong name.
void write_certificates(const std::filesystem::path& dir, const char* host_ip);

}  // namespace quillbox::sim::maker
