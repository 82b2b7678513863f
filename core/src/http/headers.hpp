#pragma once
// Header fields in the order they were given or received. Names compare
// without regard to ASCII case, as HTTP wants.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

class Headers {
public:
    Headers() = default;
    Headers(std::initializer_list<Header> fields) : fields_(fields) {}

    void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

    // The value of the first field with this name.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // The first field with this name as a length (digits alone), or none.
    std::optional<std::uint64_t> get_length(std::string_view name) const;

    const std::vector<Header>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Header> fields_;
};

// Why a field cannot be sent as it stands, or nullopt when it can. A name must
// be a token; a value must hold no carriage return, line feed or NUL, which
// would end the field early and let the rest pass as a header or a request of
// its own. The text never repeats the value (it may be a key).
std::optional<std::string> header_refusal(const Header& field);

}  // namespace trelvin::http
