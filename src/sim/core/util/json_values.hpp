#pragma once
// Typed reading of JSON values from requests and scenario files, with plain-English failures.
// Whole numbers are range-checked (nlohmann's own conversion would silently wrap 300 into a byte).

#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

// `value` as a T; throws ValueError naming `what`.
template <class T>
T json_value(const nlohmann::json& value, const std::string& what) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        bool fits = false;
        if (value.is_number_unsigned())
            fits = value.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        else if (value.is_number_integer())
            fits = value.get<std::int64_t>() >=
                       static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                   (value.get<std::int64_t>() < 0 ||
                    static_cast<std::uint64_t>(value.get<std::int64_t>()) <=
                        std::numeric_limits<T>::max());
        if (!fits)
            throw ValueError(what + " must be a whole number from " +
                             std::to_string(std::numeric_limits<T>::min()) + " to " +
                             std::to_string(std::numeric_limits<T>::max()));
        return value.get<T>();
    } else {
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception&) {
            throw ValueError(what + " has the wrong type");
        }
    }
}

// The member `name` of a request; throws ValueError when it is missing or of the wrong kind.
template <class T>
T json_argument(const nlohmann::json& request, const std::string& name) {
    if (!request.is_object() || !request.contains(name))
        throw ValueError("Missing argument " + name);
    return json_value<T>(request[name], "Argument " + name);
}

}  // namespace quillbox::sim
