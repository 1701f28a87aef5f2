// The saved state of a unit: a small dictionary of named integers and byte
// strings, and the byte form in which a host stores it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class ClassInfo {
public:
    using Bytes = std::vector<std::uint8_t>;

    void SetInteger(const std::string& key, std::int64_t value) { mEntries[key] = value; }
    void SetData(const std::string& key, Bytes value) { mEntries[key] = std::move(value); }
    std::optional<std::int64_t> GetInteger(const std::string& key) const;
    const Bytes* GetData(const std::string& key) const;

    // Byte form: per entry, in key order, a key length byte, the key, a kind
    // byte (0 integer, 1 data) and either 8 bytes of integer or a 4-byte length
    // and the data; all little-endian.
    Bytes Encode() const;
    // Fails on anything malformed or truncated.
    static std::optional<ClassInfo> Decode(const std::uint8_t* data, std::size_t size);

private:
    std::map<std::string, std::variant<std::int64_t, Bytes>> mEntries;
};
