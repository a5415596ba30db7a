#pragma once
// A scripted stand-in for the key: each step names the request bytes it expects and the answer
// bytes it gives. Bytes are written as hexadecimal with optional blanks ("00 A4 04 00").

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_app.hpp"

namespace quillbox::qb3::testing {

inline Bytes hex(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    return from_hex(digits);
}

inline std::string spaced_hex(ByteView data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i)
            out.push_back(' ');
        out += to_hex(data.subspan(i, 1));
    }
    return out;
}

// The bytes of a short text, for names and values.
inline Bytes b(std::string_view text) {
    return to_bytes(text);
}

// SELECT request and an answer carrying the given version bytes.
inline constexpr std::string_view SELECT_REQUEST = "00 A4 04 00 07 A0 00 00 05 27 21 01";
inline std::string select_answer(std::string_view version_hex) {
    return "90 00 79 03 " + std::string(version_hex);
}

struct Step {
    std::string request;  // "*" matches any request
    std::string answer;
};

class ScriptedKey {
  public:
    ScriptedKey(std::initializer_list<Step> steps = {}) : steps_(steps) {}
    // The client's transport points at this object.
    ScriptedKey(const ScriptedKey&) = delete;
    ScriptedKey& operator=(const ScriptedKey&) = delete;

    void expect(std::string request, std::string answer) {
        steps_.push_back({std::move(request), std::move(answer)});
    }

    SecretsApp::Transport transport() {
        return [this](const Bytes& request) { return answer(request); };
    }

    // A client on this key whose log lines are collected in `lines`.
    SecretsApp app() {
        return SecretsApp(transport(), [this](const std::string& line) { lines.push_back(line); });
    }

    bool finished() const { return next_ == steps_.size(); }

    std::vector<Bytes> requests;
    std::vector<std::string> lines;

  private:
    Bytes answer(const Bytes& request) {
        requests.push_back(request);
        if (next_ == steps_.size()) {
            ADD_FAILURE() << "unexpected request " << spaced_hex(request);
            throw std::runtime_error("script ended");
        }
        const Step& step = steps_[next_++];
        if (step.request != "*") {
            EXPECT_EQ(spaced_hex(request), spaced_hex(hex(step.request)))
                << "request " << next_ << " differs";
        }
        return hex(step.answer);
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

}  // namespace quillbox::qb3::testing
