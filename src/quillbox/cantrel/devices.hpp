#pragma once
// Discovery of every connected key of both models, in both modes.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/cantrel/base.hpp"
#include "quillbox/model.hpp"

namespace quillbox::cantrel {

// Every connected key of `model`, or of both models when absent: Quillbox 3 keys first, then
// Quillbox Passkey keys, each model in the order of its module's list().
std::vector<std::unique_ptr<CantrelBase>> list(std::optional<Model> model = std::nullopt);

// The key at `path` of `model` or of either model, or null. Throws Error "Found multiple
// devices at path {path}" when keys of more than one kind answer there.
std::unique_ptr<CantrelBase> open(const std::string& path,
                                  std::optional<Model> model = std::nullopt);

// One connected key as a survey finds it: the key object, or the failure that kept it from being
// read (a key busy with another program, one that left the bus while it was asked).
struct KeyProbe {
    std::string path;
    Model model = Model::QB3;
    std::string name;  // "Quillbox 3", "Quillbox 3 Bootloader (LPC55)"...
    bool bootloader = false;
    std::unique_ptr<CantrelBase> key;  // null when the key could not be read
    std::exception_ptr failure;        // why, when `key` is null
};

// Every connected key in the order of list(), but a key that cannot be read is reported with its
// failure instead of failing the whole survey. A key busy with another program's request (one
// waiting for a touch) is asked again for at most `busy_wait` before it counts as busy.
std::vector<KeyProbe> survey(std::optional<Model> model = std::nullopt,
                             std::chrono::milliseconds busy_wait = std::chrono::milliseconds(500));

namespace detail {

// The single non-null candidate, or null; Error "Found multiple devices at path {path}" when
// more than one is not null.
std::unique_ptr<CantrelBase> only_one(const std::string& path,
                                      std::vector<std::unique_ptr<CantrelBase>> found);

template <class... Found>
std::unique_ptr<CantrelBase> only_one(const std::string& path, std::unique_ptr<Found>... found) {
    std::vector<std::unique_ptr<CantrelBase>> candidates;
    (candidates.push_back(std::move(found)), ...);
    return only_one(path, std::move(candidates));
}

}  // namespace detail

}  // namespace quillbox::cantrel
