/*
 * Keeps secret bytes in a vector that is overwritten with secure_wipe and then cleared. This
 * happens on destruction and before any assignment replaces the contents. Moves leave the source
 * empty.
 */
#pragma once
// A byte or text buffer for secrets (PINs, passwords, OTP secrets): wiped when destroyed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox {

// Overwrites the memory so that the compiler cannot drop the write.
void secure_wipe(void* data, std::size_t size);

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(Bytes data) : data_(std::move(data)) {}
    explicit SecureBytes(std::string_view text) : data_(text.begin(), text.end()) {}
    SecureBytes(const SecureBytes&) = default;
    // Clears the moved-from vector so that its destructor has nothing left to wipe. The buffer
    // itself travels with the data.
    SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
    // Wipes the old contents before copying in, so the replaced secret does not linger in freed
    // memory. Copy construction duplicates the secret, and each copy wipes itself when it goes.
    SecureBytes& operator=(const SecureBytes& other) {
        if (this != &other) {
            wipe();
            data_ = other.data_;
        }
        return *this;
    }
    SecureBytes& operator=(SecureBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            data_ = std::move(other.data_);
            other.data_.clear();
        }
        return *this;
    }
    ~SecureBytes() { wipe(); }

    const Bytes& bytes() const { return data_; }
    ByteView view() const { return data_; }
    // Views the bytes as text without copying. The view is valid only until the object is wiped,
    // assigned or destroyed.
    std::string_view text() const {
        return {reinterpret_cast<const char*>(data_.data()), data_.size()};
    }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }
    void wipe() {
        // Covers only the size bytes in use, not any spare capacity of the vector.
        secure_wipe(data_.data(), data_.size());
        data_.clear();
    }
    friend bool operator==(const SecureBytes& a, const SecureBytes& b) { return a.data_ == b.data_; }

private:
    Bytes data_;
};

}  // namespace quillbox
