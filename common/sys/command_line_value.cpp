/*
 * Turns a typed argument into its search value in one pass: a\_b becomes "a b".
 */
#include "common/sys/command_line_value.h"

namespace vendrax {

std::string commandLineValue(std::string_view typed) {
  std::string value;
  value.reserve(typed.size());
  for (char c : typed) {
    if (c != '\\') value += c == '_' ? ' ' : c;
  }
  return value;
}

}  // namespace vendrax
