#pragma once
// A listening Unix socket that owns its file: a stale socket left by a dead daemon is replaced,
// a live one is refused, and the file is removed when the listener goes.
//
// Every PIN typed for a virtual key passes through the socket, so only its owner may connect:
// the socket is created with mode 0600 whatever the umask, and a missing folder for it is made
// with mode 0700 (and removed again when the listener goes, if it is empty then).

#include <string>

#include "quillbox/platform/simulator_socket.hpp"

namespace quillbox::sim {

class UnixListener {
  public:
    // Throws IoError when the path cannot be bound, ValueError when a daemon already serves it.
    explicit UnixListener(std::string path);
    ~UnixListener();
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }
    // A waiting connection (call when fd() is readable); absent when it vanished meanwhile.
    std::optional<platform::UnixStream> accept();

  private:
    std::string path_;
    std::string made_folder_;  // the folder this listener created, if any
    int fd_ = -1;
};

}  // namespace quillbox::sim
