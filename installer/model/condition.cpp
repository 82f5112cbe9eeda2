/*
 * Evaluates a condition while parsing it, in one pass and without building a tree. Each operator
 * level is a method that calls the next stronger one, from Implication down to Comparison, which
 * reads its operands with Term and decides with Compare. All of them advance the shared position
 * pos_, so every operand has to be parsed even when its value no longer matters. A syntax error is
 * thrown from whatever depth it occurs at and becomes kError in EvaluateCondition.
 */
#include "installer/model/condition.h"

#include <cstdint>
#include <stdexcept>
#include <variant>

#include "installer/pal/string.h"

namespace installer_model {

namespace {

// A value of an expression: nothing (an unset state), an integer or a string.
using Value = std::variant<std::monostate, std::int64_t, std::u16string>;

struct SyntaxError {};

// Also marks where a keyword ends, so a change here affects both names and operators.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'.';
}

// A text that is wholly an optional sign and decimal digits is an integer.
std::optional<std::int64_t> AsInteger(const std::u16string& text) {
  // A lone sign is not skipped, so it fails the digit test below and stays text.
  std::size_t i = text.size() > 1 && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  // At most 15 digits are accepted, which keeps the sum well inside 64 bits. A longer property
  // value stays a string, while a longer literal in the condition is a syntax error.
  if (i == text.size() || text.size() - i > 15) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
    value = value * 10 + (text[k] - u'0');
  }
  return text[0] == u'-' ? -value : value;
}

// A property holding "0" has become the integer 0 and is false, but the quoted literal "0" stays a
// non-empty string and is true.
bool Truth(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number != 0;
  if (const auto* text = std::get_if<std::u16string>(&value)) return !text->empty();
  return false;
}

class Parser {
 public:
  // Both arguments are kept as references and must outlive the parser.
  Parser(const std::u16string& text, const ConditionSource& source) : text_(text), source_(source) {}

  bool Parse() {
    const bool result = Implication();
    SkipBlanks();
    // Text left after a complete expression is an error, as in "1 2".
    if (pos_ != text_.size()) throw SyntaxError{};
    return result;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t' || text_[pos_] == u'\r' ||
                                   text_[pos_] == u'\n'))
      ++pos_;
  }

  // Takes the keyword when it stands next as a whole word.
  bool Keyword(const char16_t* word) {
    SkipBlanks();
    const std::u16string keyword(word);
    if (text_.size() - pos_ < keyword.size()) return false;
    if (!PAL::EqualsNoCase(text_.substr(pos_, keyword.size()), keyword, std::locale::classic())) return false;
    // Without this test the name "Orders" would be taken as the keyword Or followed by "ders".
    if (pos_ + keyword.size() < text_.size() && IsNameChar(text_[pos_ + keyword.size()])) return false;
    pos_ += keyword.size();
    return true;
  }

  bool Implication() {
    bool left = Equivalence();
    while (Keyword(u"Imp")) {
      const bool right = Equivalence();
      // Chains group from the left: "0 Imp 0 Imp 0" is (0 Imp 0) Imp 0, which is false, while
      // grouping from the right would give true.
      left = !left || right;
    }
    return left;
  }
  bool Equivalence() {
    bool left = Exclusive();
    while (Keyword(u"Eqv")) left = left == Exclusive();
    return left;
  }
  bool Exclusive() {
    bool left = Disjunction();
    while (Keyword(u"Xor")) left = left != Disjunction();
    return left;
  }
  bool Disjunction() {
    bool left = Conjunction();
    while (Keyword(u"Or")) {
      // The right side is parsed into a variable first; written directly after ||, it would be
      // skipped when left is true and its text would remain unread.
      const bool right = Conjunction();
      left = left || right;
    }
    return left;
  }
  bool Conjunction() {
    bool left = Negation();
    while (Keyword(u"And")) {
      const bool right = Negation();
      left = left && right;
    }
    return left;
  }
  bool Negation() {
    // Not covers a whole comparison but stops before And: "Not A = 1 And B" means (Not (A = 1))
    // And B.
    if (Keyword(u"Not")) return !Negation();
    return Comparison();
  }

  bool Comparison() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == u'(') {
      ++pos_;
      const bool inner = Implication();
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != u')') throw SyntaxError{};
      ++pos_;
      // A parenthesised expression yields a truth value and cannot be compared: in "(A) = 1" the
      // "=" is left over and the condition is an error.
      return inner;
    }
    const Value left = Term();
    SkipBlanks();
    bool noCase = false;
    if (pos_ < text_.size() && text_[pos_] == u'~') {
      noCase = true;
      ++pos_;
    }
    const std::u16string op = Operator();
    if (op.empty()) {
      // The tilde only modifies an operator, so one with no operator after it is an error.
      if (noCase) throw SyntaxError{};
      return Truth(left);
    }
    return Compare(left, op, Term(), noCase);
  }

  std::u16string Operator() {
    // Two-character operators come first; otherwise "<=" would be read as "<" and the next term
    // would fail at "=".
    for (const char16_t* op : {u"<>", u"<=", u">=", u"><", u"<<", u">>", u"=", u"<", u">"}) {
      const std::u16string candidate(op);
      if (text_.compare(pos_, candidate.size(), candidate) == 0) {
        pos_ += candidate.size();
        return candidate;
      }
    }
    return {};
  }

  Value Term() {
    SkipBlanks();
    if (pos_ >= text_.size()) throw SyntaxError{};
    const char16_t c = text_[pos_];
    if (c == u'"') {
      // The literal runs to the next quote with no escape, so it cannot contain a quote itself.
      const auto end = text_.find(u'"', pos_ + 1);
      if (end == std::u16string::npos) throw SyntaxError{};
      std::u16string literal = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return literal;
    }
    if (c == u'-' || (c >= u'0' && c <= u'9')) {
      const std::size_t start = pos_++;
      while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9') ++pos_;
      const auto number = AsInteger(text_.substr(start, pos_ - start));
      // Reached by a lone "-" or by too many digits.
      if (!number) throw SyntaxError{};
      return *number;
    }
    const bool sigil = c == u'%' || c == u'$' || c == u'?' || c == u'&' || c == u'!';
    if (sigil) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    if (pos_ == start) throw SyntaxError{};
    const std::u16string name = text_.substr(start, pos_ - start);
    if (c == u'%') return FromText(source_.environment ? source_.environment(name) : std::u16string());
    if (sigil) {
      // A callback that is not set acts like an unknown state, just as the missing property and
      // environment callbacks give an empty text.
      const auto state = source_.state ? source_.state(c, name) : std::nullopt;
      return state ? Value(std::int64_t{*state}) : Value();
    }
    return FromText(source_.property ? source_.property(name) : std::u16string());
  }

  // Numeric text compares by value, so a property "007" equals 7.
  static Value FromText(const std::u16string& text) {
    if (auto number = AsInteger(text)) return *number;
    return text;
  }

  static bool Compare(const Value& left, const std::u16string& op, const Value& right, bool noCase) {
    const auto* a = std::get_if<std::int64_t>(&left);
    const auto* b = std::get_if<std::int64_t>(&right);
    if (a && b) {
      if (op == u"=") return *a == *b;
      if (op == u"<>") return *a != *b;
      if (op == u"<") return *a < *b;
      if (op == u"<=") return *a <= *b;
      if (op == u">") return *a > *b;
      if (op == u">=") return *a >= *b;
      return false;  // substring operators need strings
    }
    // An integer against a string or an unset state is only ever unequal: with an unknown state
    // "$C = 3" is false and "$C <> 3" is true.
    if (a || b) return op == u"<>";
    std::u16string x = TextOf(left), y = TextOf(right);
    if (noCase) {
      x = PAL::ToLower(x, std::locale::classic());
      y = PAL::ToLower(y, std::locale::classic());
    }
    if (op == u"=") return x == y;
    if (op == u"<>") return x != y;
    if (op == u"<") return x < y;
    if (op == u"<=") return x <= y;
    if (op == u">") return x > y;
    if (op == u">=") return x >= y;
    if (op == u"><") return x.find(y) != std::u16string::npos;
    // compare clamps to the length of x, so a text shorter than the prefix simply differs.
    if (op == u"<<") return x.compare(0, y.size(), y) == 0;
    // The size test must come first, since the unsigned subtraction would wrap for a shorter x.
    return x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0;  // >>
  }

  // An unset state reads as empty text, so it equals "".
  static std::u16string TextOf(const Value& value) {
    const auto* text = std::get_if<std::u16string>(&value);
    return text ? *text : std::u16string();
  }

  const std::u16string& text_;
  const ConditionSource& source_;
  std::size_t pos_ = 0;
};

}  // namespace

ConditionResult EvaluateCondition(const std::u16string& condition, const ConditionSource& source) {
  // Blank text has to be caught here, because the parser would report the missing term as a syntax
  // error.
  if (PAL::Trim(condition).empty()) return ConditionResult::kNone;
  try {
    return Parser(condition, source).Parse() ? ConditionResult::kTrue : ConditionResult::kFalse;
  } catch (const SyntaxError&) {
    return ConditionResult::kError;
  }
}

}  // namespace installer_model
