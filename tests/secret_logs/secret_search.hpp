#pragma once
// Known secrets and the ways they could show up in text that a user or a log reader sees: as
// they are, as hex in either case and as Base32 (padded or not).

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/util/base32.hpp"

namespace secret_logs {

struct Secret {
    std::string what;  // "Passwords PIN", "TOTP code", ...
    quillbox::Bytes value;
};

inline Secret text_secret(std::string what, const std::string& text) {
    return {std::move(what), quillbox::Bytes(text.begin(), text.end())};
}

struct Spelling {
    const char* form;
    std::string text;
};

// Every spelling of `value` that is searched for.
inline std::vector<Spelling> spellings(const quillbox::Bytes& value) {
    std::string lower = quillbox::to_hex(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string base32 = quillbox::util::base32_encode(value);
    std::string unpadded = base32.substr(0, base32.find('='));
    return {{"text", std::string(value.begin(), value.end())},
            {"hex", lower},
            {"upper-case hex", upper},
            {"Base32", base32},
            {"unpadded Base32", unpadded}};
}

// What of `secrets` shows up in `text` ("TOTP secret as hex"), except the secret `allowed`
// (what the command was asked to show, or empty).
inline std::vector<std::string> found_in(const std::string& text,
                                         const std::vector<Secret>& secrets,
                                         const std::string& allowed = {}) {
    std::vector<std::string> found;
    for (const Secret& secret : secrets) {
        if (secret.what == allowed)
            continue;
        for (const Spelling& spelling : spellings(secret.value))
            if (!spelling.text.empty() && text.find(spelling.text) != std::string::npos)
                found.push_back(secret.what + " as " + spelling.form);
    }
    return found;
}

}  // namespace secret_logs
