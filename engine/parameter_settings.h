// Parameter values from the command line: --param NAME=VALUE or ID=VALUE,
// and --dust and --mix for our own two.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/hosted_plugin.h"

namespace pellucine::engine {

struct ParameterSetting {
    std::string option;     // as typed, for messages: "--param Gain=2", "--dust"
    std::string parameter;  // a name or an id
    double value = 0.0;
};

// "NAME=VALUE" or "ID=VALUE", split at the last '='. Throws a usage Failure
// when there is no '=' or VALUE is not a finite number.
ParameterSetting parseParameterSetting(const std::string& text);

// A value of 0..1 typed for `option`; throws a usage Failure otherwise.
float parseUnitValue(const std::string& option, const std::string& text);

// The parameters that `nameOrId` names: those of that id, else of that
// exact name, else of that name in any case. Several when it is ambiguous.
std::vector<std::size_t> parametersNamed(const std::string& nameOrId, const std::vector<ParameterDescription>& parameters);

// A number as messages show it: 0.5, 100.
std::string numberText(double value);

// Each setting as an index into `parameters` and its value, in order. A
// setting names a parameter by its id, else by its exact name, else by its
// name in any case. Throws Failure naming `plugin` for a parameter it does
// not have or a name two of them share, and for a value outside the range.
std::vector<std::pair<std::size_t, double>> resolveParameterSettings(
    const std::vector<ParameterSetting>& settings, const std::vector<ParameterDescription>& parameters,
    const std::string& plugin);

}  // namespace pellucine::engine
