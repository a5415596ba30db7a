#pragma once
// Discovery of every connected key of both models, in both modes.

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
