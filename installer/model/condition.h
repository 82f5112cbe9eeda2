// Installer conditional expressions.
//
// Terms: a property name (its value), an integer, a "quoted string", %NAME
// (an environment variable), $component and &feature (action states),
// ?component and !feature (installed states), and parenthesised
// expressions. Operators, from the weakest: Imp, Eqv, Xor, Or, And, Not
// (keywords in any case), then the comparisons =, <>, <, <=, >, >=, ><
// (contains), << (starts with), >> (ends with), each also with a leading ~
// for a comparison that ignores case. Two integers compare as numbers; an
// integer and a string are never equal. A term on its own is true when it
// is a non-empty string or a non-zero integer.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace installer_model {

enum class ConditionResult { kFalse = 0, kTrue = 1, kNone = 2, kError = 3 };

// What a condition can ask for. A state that is not known gives nullopt,
// which compares like an empty value.
struct ConditionSource {
  std::function<std::u16string(const std::u16string&)> property;
  std::function<std::u16string(const std::u16string&)> environment;
  // sigil: '$', '?', '&' or '!'.
  std::function<std::optional<int>(char16_t sigil, const std::u16string&)> state;
};

ConditionResult EvaluateCondition(const std::u16string& condition, const ConditionSource& source);

}  // namespace installer_model
