/*
 * Turns a dictionary of integers and byte strings into a flat run of bytes and back, and looks
 * entries up by key and kind. Encode and Decode walk the same entry layout through a pair of
 * little-endian helpers, so a change to one side needs its match in the other. Both lookups treat
 * a value of the other kind like a missing key.
 */
#include "ClassInfo.h"

namespace {

enum : std::uint8_t { kIntegerKind = 0, kDataKind = 1 };

void appendLittleEndian(ClassInfo::Bytes& out, std::uint64_t value, int bytes) {
    // Lowest byte first whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::uint64_t readLittleEndian(const std::uint8_t* data, int bytes) {
    std::uint64_t value = 0;
    // Widened before the shift, since a promoted int is too narrow for shifts of up to 56 bits.
    for (int k = 0; k < bytes; ++k) value |= static_cast<std::uint64_t>(data[k]) << (8 * k);
    return value;
}

}  // namespace

std::optional<std::int64_t> ClassInfo::GetInteger(const std::string& key) const {
    const auto found = mEntries.find(key);
    if (found == mEntries.end() || !std::holds_alternative<std::int64_t>(found->second))
        return std::nullopt;
    return std::get<std::int64_t>(found->second);
}

const ClassInfo::Bytes* ClassInfo::GetData(const std::string& key) const {
    const auto found = mEntries.find(key);
    if (found == mEntries.end()) return nullptr;
    // The pointer leads into the map's own value, so it must not be used after that entry is
    // overwritten or the object is gone.
    return std::get_if<Bytes>(&found->second);
}

ClassInfo::Bytes ClassInfo::Encode() const {
    Bytes out;
    for (const auto& [key, value] : mEntries) {
        out.push_back(static_cast<std::uint8_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            out.push_back(kIntegerKind);
            appendLittleEndian(out, static_cast<std::uint64_t>(*integer), 8);
        } else {
            const Bytes& data = std::get<Bytes>(value);
            out.push_back(kDataKind);
            appendLittleEndian(out, data.size(), 4);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

std::optional<ClassInfo> ClassInfo::Decode(const std::uint8_t* data, std::size_t size) {
    ClassInfo info;
    std::size_t at = 0;
    // at never passes size, so this subtraction cannot wrap, whereas at + bytes could.
    const auto has = [&](std::size_t bytes) { return bytes <= size - at; };
    while (at < size) {
        const std::size_t keyLength = data[at++];
        // The extra 1 is the kind byte: a key length of 3 needs 4 more bytes.
        if (!has(keyLength + 1)) return std::nullopt;
        std::string key(reinterpret_cast<const char*>(data + at), keyLength);
        at += keyLength;
        const std::uint8_t kind = data[at++];
        if (kind == kIntegerKind) {
            if (!has(8)) return std::nullopt;
            // A repeated key replaces the earlier entry, and input of size 0 gives an empty
            // dictionary.
            info.SetInteger(key, static_cast<std::int64_t>(readLittleEndian(data + at, 8)));
            at += 8;
        } else if (kind == kDataKind) {
            if (!has(4)) return std::nullopt;
            const std::size_t length = readLittleEndian(data + at, 4);
            at += 4;
            if (!has(length)) return std::nullopt;
            info.SetData(key, Bytes(data + at, data + at + length));
            at += length;
        } else {
            return std::nullopt;
        }
    }
    return info;
}
