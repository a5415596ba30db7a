#include "quillbox/cantrel/devices.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/qb3/qb3.hpp"
#include "quillbox/qbpk/qbpk.hpp"

namespace quillbox::cantrel {

std::vector<std::unique_ptr<CantrelBase>> list(std::optional<Model> model) {
    std::vector<std::unique_ptr<CantrelBase>> found;
    if (!model || *model == Model::QB3) {
        for (auto& device : qb3::list())
            found.push_back(std::move(device));
    }
    if (!model || *model == Model::QBPK) {
        for (auto& device : qbpk::list())
            found.push_back(std::move(device));
    }
    return found;
}

std::unique_ptr<CantrelBase> open(const std::string& path, std::optional<Model> model) {
    if (model == Model::QB3)
        return qb3::open(path);
    if (model == Model::QBPK)
        return qbpk::open(path);
    return detail::only_one(path, qb3::open(path), qbpk::open(path));
}

std::unique_ptr<CantrelBase> detail::only_one(const std::string& path,
                                              std::vector<std::unique_ptr<CantrelBase>> found) {
    std::unique_ptr<CantrelBase> result;
    for (auto& candidate : found) {
        if (!candidate)
            continue;
        if (result)
            throw Error(fmt::format("Found multiple devices at path {}", path));
        result = std::move(candidate);
    }
    return result;
}

}  // namespace quillbox::cantrel
