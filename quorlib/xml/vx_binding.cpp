/*
 * Carries single values and lists of texts between the members of bound objects and XML, in two
 * ways. The functions that take a document work on a tree: each reader first resets its member,
 * then fills it if the element has the value, and success is the document's own state. The
 * functions that take a stream_element get attributes of an element passing by: they leave the
 * member alone when the attribute is absent, and a number that does not fit is told through
 * wrongFormat. Both ways scan numbers with the platform functions and test them against a
 * number_range, so they refuse the same values.
 */
#include "quorlib/xml/vx_binding.h"

#include "platform/numbers.h"

namespace vendrax::binding {

namespace {

// Joins the two refusals, no number and out of range, into one empty result, so callers report
// both alike. With kAnyMass, "2000000" scans well but is refused, since 2e6 lies above 1e6.
std::optional<double> scanNumber(std::string_view text, const number_range& range) {
  const std::optional<double> number = platform::scan_double(text);
  if (!number || !range.holds(*number)) return std::nullopt;
  return number;
}

}  // namespace

bool readTextList(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                  std::vector<std::string>& list) {
  // Cleared first, so a second read replaces the texts rather than adding to them.
  list.clear();
  vx_xml_child_iterator it = doc.childElements(element, name);
  for (int p = it.first(); !it.atEnd(p); p = it.next(p)) list.push_back(doc.getElementText(it.get(p)));
  return doc.isOk();
}

bool writeTextList(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                   const std::vector<std::string>& list) {
  for (const std::string& text : list) {
    vx_xml_node child = doc.addChildElement(element, name);
    // The new child must exist before text goes into it, so a failed add ends the writing here.
    // Children written earlier stay in the document.
    if (!doc.isOk()) return false;
    doc.setText(child, text);
    if (!doc.isOk()) return false;
  }
  return doc.isOk();
}

// The size is cast to int to keep the comparison signed; against an unsigned size, -1 would turn
// into a huge number. With three texts, 0 to 2 are valid and 3 gives the empty text, which a
// caller can't tell from an item that is empty.
std::string getTextItem(const std::vector<std::string>& list, int index) {
  return index < 0 || index >= static_cast<int>(list.size()) ? std::string() : list[index];
}

bool setTextItem(std::vector<std::string>& list, int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  list[index] = text;
  return true;
}

// Later texts move down by one, so indexes a caller kept from before the removal no longer fit.
bool removeTextItem(std::vector<std::string>& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  list.erase(list.begin() + index);
  return true;
}

// Compares without regard to case and gives the first match when several texts are equal. The -1
// for no match can go straight into setTextItem or removeTextItem, which refuse it.
int findTextItem(const std::vector<std::string>& list, const std::string& text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (compareNoCase(list[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool readText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
              optional_value<std::string>& member, const std::string& def) {
  // The reset comes before the lookup, so an object read a second time does not keep the value of
  // the first reading.
  member = {def, false};
  if (doc.hasValue(element, name)) member = {doc.getString(element, name, false), true};
  return doc.isOk();
}

bool readInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
             optional_value<int>& member, int def, const number_range& range) {
  member = {def, false};
  if (!doc.hasValue(element, name)) return doc.isOk();
  const int value = doc.getInt(element, name, false, 0);
  // The member must not take a number from a failed read; returning here leaves it absent with its
  // default.
  if (!doc.isOk()) return false;
  if (range.holds(value)) {
    member = {value, true};
  } else {
    // The text is fetched again as it stands in the document, so the record shows what was written
    // rather than the converted number. The member stays absent.
    doc.recordWrongFormat(name, doc.getString(element, name, false));
  }
  return doc.isOk();
}

bool readBool(vx_xml_document& doc, vx_xml_node element, const std::string& name,
              optional_value<bool>& member, bool def) {
  member = {def, false};
  if (doc.hasValue(element, name)) {
    // No wrong format is recorded for a bool: a text that vx_xml_text_is_true does not accept
    // becomes a present false.
    member = {vx_xml_text_is_true(doc.getString(element, name, false)), true};
  }
  return doc.isOk();
}

bool readDouble(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                optional_value<double>& member, const number_range& range) {
  member = {0, false};
  if (!doc.hasValue(element, name)) return doc.isOk();
  // Read as text rather than as a number, so that a refused value can be recorded word for word.
  const std::string text = doc.getString(element, name, false);
  if (const std::optional<double> number = scanNumber(text, range)) {
    member = {*number, true};
  } else {
    doc.recordWrongFormat(name, text);
  }
  return doc.isOk();
}

bool readNumberText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                    optional_value<std::string>& text, double& value, const number_range& range) {
  // Text and number are reset together, so that they agree even when the attribute is absent.
  text = {"0.0", false};
  value = 0;
  if (!doc.hasValue(element, name)) return doc.isOk();
  const std::string given = doc.getString(element, name, false);
  // A null error list is passed because the document records the failure itself; otherwise it
  // would be told twice.
  if (!setNumberText(given, name, text, value, nullptr, range)) doc.recordWrongFormat(name, given);
  return doc.isOk();
}

bool setNumberText(const std::string& text, const std::string& name, optional_value<std::string>& member,
                   double& value, vx_error_list* errors, const number_range& range) {
  const std::optional<double> number = scanNumber(text, range);
  // Nothing is assigned before this test has passed, so a refused text leaves the old text and the
  // old value together.
  if (!number) {
    if (errors != nullptr) errors->addError(CFG_XML_FIELD_WRONG_FORMAT, name.c_str(), text.c_str());
    return false;
  }
  // The text is kept as given, so writing it back does not change its digits: "15.9900" stays
  // "15.9900" while value holds 15.99.
  member = {text, true};
  value = *number;
  return true;
}

bool writeText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
               const optional_value<std::string>& member) {
  // An absent member writes nothing, even when it holds a default, so a default filled in by
  // reading does not turn into an attribute on writing.
  if (member.present) doc.setAttribute(element, name, member.value, true);
  return doc.isOk();
}

bool writeInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
              const optional_value<int>& member) {
  if (member.present) doc.setAttributeInt(element, name, member.value, true);
  return doc.isOk();
}

bool writeBool(vx_xml_document& doc, vx_xml_node element, const std::string& name,
               const optional_value<bool>& member) {
  if (member.present) doc.setAttribute(element, name, member.value ? "true" : "false", true);
  return doc.isOk();
}

bool writeDouble(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                 const optional_value<double>& member, const char* format) {
  // The format decides how many digits reach the file, so a value may come back rounded;
  // setNumberText keeps the text for numbers where that matters.
  if (member.present) {
    doc.setAttribute(element, name, vx_xml_format_number(format, member.value), true);
  }
  return doc.isOk();
}

bool readChildText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                   optional_value<std::string>& member, const std::string& def) {
  member = {def, false};
  vx_xml_node child;
  // An element without text still makes the member present, with an empty value; only a missing
  // element gives the default.
  if (doc.findChildElement(element, name, child)) member = {doc.getElementText(child), true};
  return doc.isOk();
}

// Unlike readInt it takes no range, so the conversion in the document is the sole test of the
// number.
bool readChildInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                  optional_value<int>& member, int def) {
  member = {def, false};
  vx_xml_node child;
  if (doc.findChildElement(element, name, child)) member = {doc.getElementTextInt(child), true};
  return doc.isOk();
}

bool writeChildText(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                    const optional_value<std::string>& member) {
  if (!member.present) return doc.isOk();
  vx_xml_node child = doc.addChildElement(element, name);
  // Text is set only if the child was really added; the return then reports a failure of either
  // step.
  if (doc.isOk()) doc.setText(child, member.value);
  return doc.isOk();
}

bool writeChildInt(vx_xml_document& doc, vx_xml_node element, const std::string& name,
                   const optional_value<int>& member) {
  if (!member.present) return doc.isOk();
  vx_xml_node child = doc.addChildElement(element, name);
  if (doc.isOk()) doc.setTextInt(child, member.value);
  return doc.isOk();
}

bool readElementText(vx_xml_document& doc, vx_xml_node element, std::string& value) {
  value = doc.getElementText(element);
  return doc.isOk();
}

bool writeElementText(vx_xml_document& doc, vx_xml_node element, const std::string& value) {
  doc.setText(element, value);
  return doc.isOk();
}

// ---------------------------------------------------------------- streaming

bool stream_element::wrongFormat(const std::string& name, const std::string& text) const {
  // Only the first failure is kept; later ones do not overwrite it. The method can be const
  // because failure_ is a reference to a record outside the object. The false it returns lets a
  // reader report and fail in one statement.
  if (!failure_.failed) failure_ = {true, name, text};
  return false;
}

// Present is set before the text has arrived, so an empty element counts as present, and a second
// element of the name gets the empty slot and is passed over. The slot points into the member,
// which must stay in place while the text is collected.
stream_slot childTextSlot(optional_value<std::string>& member) {
  stream_slot slot;
  if (member.present) return slot;
  member = {std::string(), true};
  slot.text = &member.value;
  return slot;
}

stream_slot textListSlot(std::vector<std::string>& list) {
  stream_slot slot;
  // The pointer leads to the new last string. It holds only until the list grows again, since a
  // vector may then move its strings.
  slot.text = &list.emplace_back();
  return slot;
}

bool readText(const stream_element& element, const std::string& name, optional_value<std::string>& member) {
  // An absent attribute leaves the member untouched, so a default must be in place before the
  // attributes are read.
  if (std::optional<std::string> text = element.get(name)) member = {std::move(*text), true};
  return true;
}

// A number attribute: absent leaves the member as it is; a text that does
// not read as a number in the range fails.
template <class T>
static bool readNumber(const stream_element& element, const std::string& name, optional_value<T>& member,
                       std::optional<T> (*scan)(std::string_view), const number_range& range) {
  const std::optional<std::string> text = element.get(name);
  if (!text) return true;
  const std::optional<T> value = scan(*text);
  // The scan result is tested before it is dereferenced. An int converts to double without loss
  // here, so one range test serves both types.
  if (!value || !range.holds(*value)) return element.wrongFormat(name, *text);
  member = {*value, true};
  return true;
}

bool readInt(const stream_element& element, const std::string& name, optional_value<int>& member,
             const number_range& range) {
  return readNumber(element, name, member, platform::scan_int, range);
}

bool readDouble(const stream_element& element, const std::string& name, optional_value<double>& member,
                const number_range& range) {
  return readNumber(element, name, member, platform::scan_double, range);
}

bool readBool(const stream_element& element, const std::string& name, optional_value<bool>& member) {
  if (std::optional<std::string> text = element.get(name)) member = {vx_xml_text_is_true(*text), true};
  return true;
}

bool readNumberText(const stream_element& element, const std::string& name, optional_value<std::string>& text,
                    double& value, const number_range& range) {
  const std::optional<std::string> given = element.get(name);
  // setNumberText changes nothing on failure, so the text and value from before the call remain,
  // and the element gets the name and the refused text.
  if (given && !setNumberText(*given, name, text, value, nullptr, range)) return element.wrongFormat(name, *given);
  return true;
}

}  // namespace vendrax::binding
