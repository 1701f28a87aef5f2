/*
 * Turns the text of parameter options into checked numbers, in two stages. Parsing needs no
 * plug-in and throws usage errors for text that cannot work. Resolving comes later, once a plug-in
 * has been described: it finds the parameter each setting means, checks the range and gives pairs
 * of index and value. A setting carries its option text from the first stage to the second, so
 * that late failures can still quote what was typed.
 */
#include "engine/parameter_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "engine/failure.h"

namespace pellucine::engine {
namespace {

// A plain decimal number, an optional '+' allowed; nothing for other text.
template <typename Number>
std::optional<Number> parseNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes no leading '+', so it is stepped over.
    if (first != last && *first == '+') ++first;
    Number value{};
    const auto [end, error] = std::from_chars(first, last, value);
    // "0.5x" fails because reading stops before the end, "1e400" because it overflows a double,
    // and "inf" because it is not finite.
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(value)) return {};
    return value;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes must match first, as std::equal reads as many characters of b as a has. unsigned
    // char keeps std::tolower from getting a negative value.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string numberText(double value) {
    std::ostringstream text;
    // Stream output drops trailing zeros: 0.1 prints as "0.1", where std::to_string gives
    // "0.100000".
    text << value;
    return text.str();
}

// Looks for the id, then the exact name, then the name in any case, and the first of these with a
// match decides. With parameters "Gain" and "gain", the text "Gain" finds one, while "GAIN"
// matches both and is refused with their ids.
std::size_t findParameter(const ParameterSetting& setting, const std::vector<ParameterDescription>& parameters,
                          const std::string& plugin) {
    const auto matching = [&](auto matches) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (matches(parameters[i])) found.push_back(i);
        return found;
    };
    for (const auto& found :
         {matching([&](const ParameterDescription& p) { return p.id == setting.parameter; }),
          matching([&](const ParameterDescription& p) { return p.name == setting.parameter; }),
          matching([&](const ParameterDescription& p) { return equalIgnoringCase(p.name, setting.parameter); })}) {
        if (found.size() == 1) return found.front();
        if (found.size() > 1) {
            std::string ids;
            for (std::size_t i : found) ids += (ids.empty() ? "" : ", ") + parameters[i].id;
            throw failure(about(plugin, std::to_string(found.size()) + " parameters are named '" +
                                            setting.parameter + "' (" + setting.option +
                                            "); give one of their ids: " + ids));
        }
    }
    throw failure(about(plugin, "has no parameter '" + setting.parameter + "' (" + setting.option +
                                    "); `pellucine info` lists its parameters"));
}

}  // namespace

ParameterSetting parseParameterSetting(const std::string& text) {
    const std::string option = "--param " + text;
    // The last '=' splits, so a name may hold one itself: "A=B=0.5" sets "A=B" to 0.5.
    const auto equals = text.find_last_of('=');
    if (equals == std::string::npos || equals == 0)
        throw usageError(option + ": give NAME=VALUE or ID=VALUE");
    const std::string valueText = text.substr(equals + 1);
    const auto value = parseNumber<double>(valueText);
    if (!value) throw usageError(option + ": '" + valueText + "' is not a number");
    return {option, text.substr(0, equals), *value};
}

float parseUnitValue(const std::string& option, const std::string& text) {
    const auto value = parseNumber<float>(text);
    if (!value) throw usageError(option + ": '" + text + "' is not a number (give a value from 0 to 1)");
    // Both ends are allowed.
    if (!(*value >= 0.0f && *value <= 1.0f)) throw usageError(option + ": " + text + " is outside 0..1");
    return *value;
}

std::vector<std::pair<std::size_t, double>> resolveParameterSettings(
    const std::vector<ParameterSetting>& settings, const std::vector<ParameterDescription>& parameters,
    const std::string& plugin) {
    std::vector<std::pair<std::size_t, double>> resolved;
    for (const ParameterSetting& setting : settings) {
        const std::size_t index = findParameter(setting, parameters, plugin);
        const ParameterDescription& parameter = parameters[index];
        // Both bounds are included. Written as a negated test, so that a bound of NaN refuses the
        // value.
        if (!(setting.value >= parameter.minimum && setting.value <= parameter.maximum))
            throw failure(setting.option + ": outside the range of '" + parameter.name + "', " +
                          numberText(parameter.minimum) + " to " + numberText(parameter.maximum));
        // Keeps the order and any repeats, so a caller applying the pairs in turn ends with the
        // last one.
        resolved.emplace_back(index, setting.value);
    }
    return resolved;
}

}  // namespace pellucine::engine
