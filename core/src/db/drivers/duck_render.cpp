/*
 * Turns one cell of a DuckDB result vector into text. Plain numbers, booleans and strings are read
 * straight from the vector's memory; other types are rebuilt as a duckdb_value by make_value and
 * written out by DuckDB's own conversion. Nested types recurse through make_value for their
 * elements. A null handle means a value could not be built, and it travels up through the builders
 * until render_duck_value returns nullopt, which query_rows records as unrenderable. The type
 * passed in must be the vector's own, since it decides how the raw bytes are read.
 */
#include "db/drivers/duck_render.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "db/value.hpp"

namespace trelvin::db {

namespace {

// Lets unique_ptr own DuckDB's opaque type handles. The destroy function wants the handle's
// address, so the deleter passes that of its own copy.
struct TypeDeleter {
    void operator()(duckdb_logical_type t) const { duckdb_destroy_logical_type(&t); }
};
using TypePtr = std::unique_ptr<std::remove_pointer_t<duckdb_logical_type>, TypeDeleter>;

// Does the same for single values, so a half-built result is released on early returns.
struct ValueDeleter {
    void operator()(duckdb_value v) const { duckdb_destroy_value(&v); }
};
using ValuePtr = std::unique_ptr<std::remove_pointer_t<duckdb_value>, ValueDeleter>;

// Values built for a nested value; destroyed together.
struct ValueList {
    // Owned handles. The DuckDB create calls copy the values they are given, so the list can
    // destroy its own once the new value exists.
    std::vector<duckdb_value> items;
    // DuckDB refuses a null array even for no values.
    duckdb_value* data() { return items.empty() ? &none_ : items.data(); }
    ValueList() = default;
    // A copy would hold the same handles and destroy each of them a second time.
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;
    ~ValueList() {
        for (auto& v : items) duckdb_destroy_value(&v);
    }
    // False when the value could not be built; the list then stays usable.
    bool add(duckdb_value v) {
        // Only a null handle is refused. An SQL NULL is a real handle from
        // duckdb_create_null_value and is added like other values.
        if (!v) return false;
        items.push_back(v);
        return true;
    }

private:
    // Gives data() a valid address for an empty list. It is passed along with a count of zero and
    // owns nothing.
    duckdb_value none_ = nullptr;
};

// Reads the row-th fixed-size element: for int32_t, row 3 starts at byte 12. T must match the
// vector's physical type, as nothing here checks it, and the row must not be null, since a null
// row's bytes mean nothing.
template <typename T>
T at(duckdb_vector vector, idx_t row) {
    T out;
    std::memcpy(&out, static_cast<const char*>(duckdb_vector_get_data(vector)) + row * sizeof(T), sizeof(T));
    return out;
}

// DuckDB returns no validity mask when a vector has no nulls, so a null pointer here means that
// the row is valid.
bool is_null(duckdb_vector vector, idx_t row) {
    uint64_t* validity = duckdb_vector_get_validity(vector);
    return validity && !duckdb_validity_row_is_valid(validity, row);
}

std::string string_at(duckdb_vector vector, idx_t row) {
    auto* strings = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
    // Taken by reference because short strings are stored inside this entry itself. The explicit
    // length keeps zero bytes, and the returned copy does not depend on the chunk.
    duckdb_string_t& s = strings[row];
    return std::string(duckdb_string_t_data(&s), duckdb_string_t_length(s));
}

// Sign-extends to 128 bits, whose value is upper * 2^64 + lower. For -5 the lower half is 2^64 - 5
// and the upper half -1, which gives -5 again; an upper half of 0 would turn it into a huge
// positive number.
duckdb_hugeint widen(int64_t v) { return duckdb_hugeint{static_cast<uint64_t>(v), v < 0 ? -1 : 0}; }

// Formats at float precision, so 0.1f gives 0.1; widened to double first, it would show digits
// such as 0.10000000149011612. NaN is recognized as the one value unequal to itself.
std::string render_float(float v) {
    if (v != v) return "NaN";
    if (v == std::numeric_limits<float>::infinity()) return "inf";
    if (v == -std::numeric_limits<float>::infinity()) return "-inf";
    std::array<char, 64> buf{};
    // Fixed notation avoids exponents. The largest float has 39 digits before the point, so it
    // fits the buffer.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (ec != std::errc()) return render_double(v);
    return std::string(buf.data(), end);
}

// Declared ahead because the builders for nested types call it for their elements while it calls
// them. The caller owns the returned handle.
duckdb_value make_value(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// A decimal is stored as a scaled integer whose size depends on its width. In DECIMAL(4,2) the
// value 12.34 is the 16-bit integer 1234, and the scale of 2 puts the point back. Reading with the
// wrong size would pick up neighbouring rows.
duckdb_value make_decimal(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    duckdb_decimal d{duckdb_decimal_width(type), duckdb_decimal_scale(type), {}};
    switch (duckdb_decimal_internal_type(type)) {
        case DUCKDB_TYPE_SMALLINT:
            d.value = widen(at<int16_t>(vector, row));
            break;
        case DUCKDB_TYPE_INTEGER:
            d.value = widen(at<int32_t>(vector, row));
            break;
        case DUCKDB_TYPE_BIGINT:
            d.value = widen(at<int64_t>(vector, row));
            break;
        case DUCKDB_TYPE_HUGEINT:
            d.value = at<duckdb_hugeint>(vector, row);
            break;
        default:
            return nullptr;
    }
    return duckdb_create_decimal(d);
}

// The cell holds only an index into the enum's dictionary, stored in the smallest unsigned type
// that suits the dictionary's size. DuckDB finds the label through `type`.
duckdb_value make_enum(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    switch (duckdb_enum_internal_type(type)) {
        case DUCKDB_TYPE_UTINYINT:
            return duckdb_create_enum_value(type, at<uint8_t>(vector, row));
        case DUCKDB_TYPE_USMALLINT:
            return duckdb_create_enum_value(type, at<uint16_t>(vector, row));
        case DUCKDB_TYPE_UINTEGER:
            return duckdb_create_enum_value(type, at<uint32_t>(vector, row));
        default:
            return nullptr;
    }
}

// LIST and MAP share the layout: an (offset, length) entry per row into one
// child vector.
duckdb_value make_list(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    // With entries (0, 2) and (2, 3), row 1 takes the child elements 2, 3 and 4. The offset must
    // be added to each index, or every row would read the start of the child vector.
    auto entry = at<duckdb_list_entry>(vector, row);
    duckdb_vector child = duckdb_list_vector_get_child(vector);
    if (duckdb_get_type_id(type) == DUCKDB_TYPE_MAP) {
        TypePtr key_type(duckdb_map_type_key_type(type));
        TypePtr value_type(duckdb_map_type_value_type(type));
        // A map's child is a struct of two parallel vectors, keys in child 0 and values in child
        // 1, so the same index reads a matching pair.
        duckdb_vector keys = duckdb_struct_vector_get_child(child, 0);
        duckdb_vector values = duckdb_struct_vector_get_child(child, 1);
        ValueList k, v;
        for (idx_t i = 0; i < entry.length; ++i) {
            if (!k.add(make_value(keys, key_type.get(), entry.offset + i))) return nullptr;
            if (!v.add(make_value(values, value_type.get(), entry.offset + i))) return nullptr;
        }
        return duckdb_create_map_value(type, k.data(), v.data(), entry.length);
    }
    TypePtr child_type(duckdb_list_type_child_type(type));
    ValueList items;
    for (idx_t i = 0; i < entry.length; ++i)
        if (!items.add(make_value(child, child_type.get(), entry.offset + i))) return nullptr;
    // DuckDB takes the element type here, unlike the map call above, which takes the whole map
    // type. An empty list passes a length of zero.
    return duckdb_create_list_value(child_type.get(), items.data(), entry.length);
}

// Arrays have a fixed size and so no per-row entry; their elements lie back to back in the child.
// With size 3, row 2 starts at element 6.
duckdb_value make_array(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    idx_t size = duckdb_array_type_array_size(type);
    TypePtr child_type(duckdb_array_type_child_type(type));
    duckdb_vector child = duckdb_array_vector_get_child(vector);
    ValueList items;
    for (idx_t i = 0; i < size; ++i)
        if (!items.add(make_value(child, child_type.get(), row * size + i))) return nullptr;
    return duckdb_create_array_value(child_type.get(), items.data(), size);
}

duckdb_value make_struct(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    idx_t n = duckdb_struct_type_child_count(type);
    ValueList fields;
    for (idx_t i = 0; i < n; ++i) {
        TypePtr child_type(duckdb_struct_type_child_type(type, i));
        // Each field has its own vector, indexed by the parent's row with no offset. One field
        // that cannot be built gives up the whole struct.
        if (!fields.add(make_value(duckdb_struct_vector_get_child(vector, i), child_type.get(), row)))
            return nullptr;
    }
    return duckdb_create_struct_value(type, fields.data());
}

// A union is laid out as a struct whose first child holds the member's tag.
duckdb_value make_union(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    auto tag = at<uint8_t>(duckdb_struct_vector_get_child(vector, 0), row);
    // Keeps a tag outside the union's members from being used as a member index.
    if (tag >= duckdb_union_type_member_count(type)) return nullptr;
    TypePtr member_type(duckdb_union_type_member_type(type, tag));
    // Child 0 is the tag, so members are shifted by one: tag 1 reads child 2. `member` still owns
    // its handle after the union is created and releases it on return.
    ValuePtr member(make_value(duckdb_struct_vector_get_child(vector, tag + 1), member_type.get(), row));
    if (!member) return nullptr;
    return duckdb_create_union_value(type, tag, member.get());
}

// Tests for null before touching the data. An SQL NULL becomes a real value handle, so a list
// holding one still renders, whereas nullptr means failure.
duckdb_value make_value(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    if (is_null(vector, row)) return duckdb_create_null_value();
    switch (duckdb_get_type_id(type)) {
        case DUCKDB_TYPE_BOOLEAN:
            return duckdb_create_bool(at<bool>(vector, row));
        case DUCKDB_TYPE_TINYINT:
            return duckdb_create_int8(at<int8_t>(vector, row));
        case DUCKDB_TYPE_SMALLINT:
            return duckdb_create_int16(at<int16_t>(vector, row));
        case DUCKDB_TYPE_INTEGER:
            return duckdb_create_int32(at<int32_t>(vector, row));
        case DUCKDB_TYPE_BIGINT:
            return duckdb_create_int64(at<int64_t>(vector, row));
        case DUCKDB_TYPE_UTINYINT:
            return duckdb_create_uint8(at<uint8_t>(vector, row));
        case DUCKDB_TYPE_USMALLINT:
            return duckdb_create_uint16(at<uint16_t>(vector, row));
        case DUCKDB_TYPE_UINTEGER:
            return duckdb_create_uint32(at<uint32_t>(vector, row));
        case DUCKDB_TYPE_UBIGINT:
            return duckdb_create_uint64(at<uint64_t>(vector, row));
        case DUCKDB_TYPE_HUGEINT:
            return duckdb_create_hugeint(at<duckdb_hugeint>(vector, row));
        case DUCKDB_TYPE_UHUGEINT:
            return duckdb_create_uhugeint(at<duckdb_uhugeint>(vector, row));
        case DUCKDB_TYPE_FLOAT:
            return duckdb_create_float(at<float>(vector, row));
        case DUCKDB_TYPE_DOUBLE:
            return duckdb_create_double(at<double>(vector, row));
        case DUCKDB_TYPE_DECIMAL:
            return make_decimal(vector, type, row);
        case DUCKDB_TYPE_VARCHAR: {
            std::string s = string_at(vector, row);
            return duckdb_create_varchar_length(s.data(), s.size());
        }
        case DUCKDB_TYPE_BLOB: {
            std::string s = string_at(vector, row);
            return duckdb_create_blob(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        }
        // The duckdb_bit only points into `s`, which lives until the call has made its copy. The
        // bytes are passed in DuckDB's stored form.
        case DUCKDB_TYPE_BIT: {
            std::string s = string_at(vector, row);
            return duckdb_create_bit(duckdb_bit{reinterpret_cast<uint8_t*>(s.data()), s.size()});
        }
        case DUCKDB_TYPE_DATE:
            return duckdb_create_date(at<duckdb_date>(vector, row));
        case DUCKDB_TYPE_TIME:
            return duckdb_create_time(at<duckdb_time>(vector, row));
        case DUCKDB_TYPE_TIME_NS:
            return duckdb_create_time_ns(at<duckdb_time_ns>(vector, row));
        case DUCKDB_TYPE_TIME_TZ:
            return duckdb_create_time_tz_value(at<duckdb_time_tz>(vector, row));
        case DUCKDB_TYPE_TIMESTAMP:
            return duckdb_create_timestamp(at<duckdb_timestamp>(vector, row));
        case DUCKDB_TYPE_TIMESTAMP_S:
            return duckdb_create_timestamp_s(at<duckdb_timestamp_s>(vector, row));
        case DUCKDB_TYPE_TIMESTAMP_MS:
            return duckdb_create_timestamp_ms(at<duckdb_timestamp_ms>(vector, row));
        case DUCKDB_TYPE_TIMESTAMP_NS:
            return duckdb_create_timestamp_ns(at<duckdb_timestamp_ns>(vector, row));
        // Read as a plain duckdb_timestamp because both types store microseconds since the epoch
        // in the same layout.
        case DUCKDB_TYPE_TIMESTAMP_TZ:
            return duckdb_create_timestamp_tz(at<duckdb_timestamp>(vector, row));
        case DUCKDB_TYPE_INTERVAL:
            return duckdb_create_interval(at<duckdb_interval>(vector, row));
        case DUCKDB_TYPE_UUID: {
            // Stored with the top bit flipped so that UUIDs sort as text.
            auto stored = at<duckdb_hugeint>(vector, row);
            // Flipping the same bit again restores the original: a stored upper half with only the
            // top bit set becomes 0. The cast to unsigned comes first so that the XOR works on
            // plain bits.
            return duckdb_create_uuid(
                duckdb_uhugeint{stored.lower, static_cast<uint64_t>(stored.upper) ^ (uint64_t{1} << 63)});
        }
        case DUCKDB_TYPE_ENUM:
            return make_enum(vector, type, row);
        case DUCKDB_TYPE_LIST:
        case DUCKDB_TYPE_MAP:
            return make_list(vector, type, row);
        case DUCKDB_TYPE_ARRAY:
            return make_array(vector, type, row);
        case DUCKDB_TYPE_STRUCT:
            return make_struct(vector, type, row);
        case DUCKDB_TYPE_UNION:
            return make_union(vector, type, row);
        // A type not listed above is reported as failure, and inside a nested value it makes the
        // whole cell unrenderable.
        default:
            return nullptr;
    }
}

}  // namespace

// The text for a null cell equals that of a string reading NULL, so a caller that must tell them
// apart has to check the validity mask itself, as query_rows does.
std::optional<std::string> render_duck_value(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    if (is_null(vector, row)) return "NULL";
    switch (duckdb_get_type_id(type)) {
        case DUCKDB_TYPE_BOOLEAN:
            return at<bool>(vector, row) ? "true" : "false";
        case DUCKDB_TYPE_TINYINT:
            // to_string promotes the 8-bit value to int, so 65 is written as 65 and not as the
            // letter A.
            return std::to_string(at<int8_t>(vector, row));
        case DUCKDB_TYPE_SMALLINT:
            return std::to_string(at<int16_t>(vector, row));
        case DUCKDB_TYPE_INTEGER:
            return std::to_string(at<int32_t>(vector, row));
        case DUCKDB_TYPE_BIGINT:
            return std::to_string(at<int64_t>(vector, row));
        case DUCKDB_TYPE_UTINYINT:
            return std::to_string(at<uint8_t>(vector, row));
        case DUCKDB_TYPE_USMALLINT:
            return std::to_string(at<uint16_t>(vector, row));
        case DUCKDB_TYPE_UINTEGER:
            return std::to_string(at<uint32_t>(vector, row));
        case DUCKDB_TYPE_UBIGINT:
            return std::to_string(at<uint64_t>(vector, row));
        case DUCKDB_TYPE_FLOAT:
            return render_float(at<float>(vector, row));
        case DUCKDB_TYPE_DOUBLE:
            return render_double(at<double>(vector, row));
        case DUCKDB_TYPE_VARCHAR:
            return string_at(vector, row);
        default:
            break;
    }
    // Types without a direct case above take the longer route through a built value, which `value`
    // releases on each return.
    ValuePtr value(make_value(vector, type, row));
    if (!value) return std::nullopt;
    // The returned text is allocated by DuckDB, so it is copied and then released with duckdb_free
    // rather than free or delete.
    char* text = duckdb_get_varchar(value.get());
    if (!text) return std::nullopt;
    std::string out(text);
    duckdb_free(text);
    return out;
}

}  // namespace trelvin::db
