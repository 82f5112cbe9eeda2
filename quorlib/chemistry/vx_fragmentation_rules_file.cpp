/*
 * Reads instrument blocks, from a title line to "*", into rule objects and writes them back with
 * their comments. The nested reader fills one work object at a time and, when the block closes,
 * has it validated with repairs and moved into the list. Bad lines do not stop it: they leave a
 * finding in the error list and reading goes on. Lines that belong to no instrument cannot be
 * kept, so they mark the read as incomplete, which bars a later save from losing them.
 */
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/numbers.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax {

namespace {

constexpr int kLineRoom = 126;
constexpr std::size_t kMassKeyLength = 15;  // "minInternalMass", "maxInternalMass"

// The title of a title line: after "title:", without the blanks and tabs
// around it, up to a carriage return.
std::string titleOf(const std::string& text) {
  std::string title = text.substr(6);
  // For a title of blanks only, the search gives npos and the whole text is erased. In the same
  // way npos + 1 is 0 in the last erase, so an empty title comes out empty. " ESI-TRAP \r" becomes
  // "ESI-TRAP".
  title.erase(0, title.find_first_not_of(" \t"));
  title = title.substr(0, title.find_first_of("\r\n"));
  title.erase(title.find_last_not_of(" \t") + 1);
  return title;
}

// The number after a mass key (blanks, tabs and a colon before it), read
// whole; 0 when there is none, and none when the text is no number.
std::optional<double> massOf(const std::string& text) {
  // The start is capped at the text's length because substr() throws when it lies beyond the end.
  const std::string_view value = std::string_view(text).substr(std::min(text.size(), kMassKeyLength));
  const std::size_t at = value.find_first_not_of(" \t:");
  // A key alone means 0, which differs from the empty result for text that is no number: only the
  // latter is reported. "maxInternalMass 700.0" gives 700.
  if (at == std::string_view::npos) return 0.0;
  return platform::parse_decimal(value.substr(at));
}

}  // namespace

// Reads the instruments of a fragmentation rules file into the file object.
class vx_fragmentation_rules_file::reader {
 public:
  explicit reader(vx_fragmentation_rules_file& file) : file_(file) {}

  bool run(vx_filesource& source) {
    // An unusable line is only noted as a finding here; its text is not quoted.
    const auto unusable = [this](const std::string&) { finding("line too long or not text"); };
    if (!file_.readLines(source, kLineRoom, unusable, [this](const record_file::line& line) { return take(line); }))
      return false;
    // An instrument cut off by the end of the text is still checked and kept, with a finding to
    // tell of it.
    if (inInstrument_) {
      finding("Incomplete instrument definition");
      finishInstrument();
    }
    file_.instruments_.setTrailing(comments_);
    return file_.isOk();
  }

 private:
  // Only a status page ends the read; every other line returns true, whatever was found in it.
  bool take(const record_file::line& line) {
    const std::string& text = line.text;
    if (file_.stopsAtStatusPage(text)) return false;
    if (record_file::isCommentOrBlank(text)) {
      // Inside an instrument a comment becomes a nameless property, so it keeps its place among
      // the lines. Outside it waits for the next title.
      if (inInstrument_) work_->addProperty("", text, "");
      else comments_ += line.raw + "\n";
      return true;
    }
    if (record_file::startsWith(text, "title:")) {
      titleLine(text);
    } else if (text[0] == '*') {
      if (inInstrument_) finishInstrument();
      else strayLine();
    } else if (std::isdigit(static_cast<unsigned char>(text[0]))) {
      // Stored even outside an instrument, where work_ is an idle object that the next title line
      // replaces.
      work_->addPropertyLine(text.c_str());
      if (!inInstrument_) {
        strayLine();
        return true;
      }
      // The number is the line's first word, read whole; a reminder may follow.
      const std::int64_t number =
          platform::parse_whole(std::string_view(text).substr(0, text.find_first_of(" \t#"))).value_or(0);
      if (number >= vx_instrument_rules::kFirstSeries && number <= vx_instrument_rules::kMaxSeries)
        work_->setSeriesUsed(static_cast<int>(number), true);
      else
        finding("Invalid number in section");
    } else if (record_file::startsWith(text, "minInternalMass") || record_file::startsWith(text, "maxInternalMass")) {
      work_->addPropertyLine(text.c_str());
      const std::optional<double> mass = massOf(text);
      if (!mass) finding("Invalid number in section");
      // The second letter tells "min" from "max", in either case. A mass that could not be read is
      // set as 0 after its finding.
      if (std::tolower(static_cast<unsigned char>(text[1])) == 'i') work_->setMinInternalMass(mass.value_or(0));
      else work_->setMaxInternalMass(mass.value_or(0));
      // No finding is given for such a line; the incomplete mark alone records the loss.
      if (!inInstrument_) lost();
    } else {
      work_->addPropertyLine(text.c_str());
      if (!inInstrument_) lost();
    }
    return true;
  }

  void finding(const char* text) { file_.errors_.addError(CFG_FRAGMENTATION_RULES_ERROR, text); }
  // A line outside any instrument is not kept: the file must not be saved.
  void lost() { file_.readIncomplete_ = true; }

  // A "*" or series line outside any instrument.
  void strayLine() {
    if (missingTitle_) finding("Missing instrument title");
    missingTitle_ = false;
    lost();
  }

  void titleLine(const std::string& text) {
    if (inInstrument_) {
      // A title also ends the block before it, which is kept although its "*" is absent.
      finding("Incomplete instrument definition");
      finishInstrument();
    }
    std::string title = titleOf(text);
    work_ = std::make_unique<vx_instrument_rules>();
    // A title of fewer than two characters opens no instrument. Its block then arrives as stray
    // lines, and missingTitle_ is cleared because the title has already been reported. The waiting
    // comments stay for the next valid title.
    if (title.size() < 2) {
      finding("Invalid title");
      missingTitle_ = false;
      inInstrument_ = false;
      lost();
      return;
    }
    inInstrument_ = true;
    work_->setTitle(title);
    // Set aside so that comments_ can collect afresh while this instrument waits to be added.
    instrumentComments_ = comments_;
    comments_.clear();
  }

  void finishInstrument() {
    inInstrument_ = false;
    missingTitle_ = true;
    // The result is not used: an instrument with a fault that repair cannot remove is added all
    // the same, and its findings are in the error list.
    work_->validate(file_.errors_, true);
    file_.instruments_.add(std::move(work_), instrumentComments_);
    // The move left work_ null. A new object is needed at once, because take() writes to work_
    // before it looks at inInstrument_.
    work_ = std::make_unique<vx_instrument_rules>();
  }

  vx_fragmentation_rules_file& file_;
  bool inInstrument_ = false;
  // True while the next stray "*" or series line still has to be reported.
  bool missingTitle_ = true;
  std::unique_ptr<vx_instrument_rules> work_ = std::make_unique<vx_instrument_rules>();
  std::string comments_;            // comment lines not yet placed before an instrument
  std::string instrumentComments_;  // those before the instrument being read
};

vx_fragmentation_rules_file::vx_fragmentation_rules_file()
    : vx_definition_file(kDefaultFileName, kDefaultFileName) {}

vx_fragmentation_rules_file::vx_fragmentation_rules_file(const std::string& fileName,
                                                         const vx_connection_settings* settings)
    : vx_definition_file(kDefaultFileName, fileName) {
  // Has to come before readFile(), which starts the read.
  if (settings) settings_ = *settings;
  readFile();
}

vx_fragmentation_rules_file::vx_fragmentation_rules_file(const vx_fragmentation_rules_file& other)
    : vx_definition_file(other), instruments_(other.instruments_) {}

vx_fragmentation_rules_file& vx_fragmentation_rules_file::operator=(const vx_fragmentation_rules_file& other) {
  if (this == &other) return *this;
  // The errors told of the old content, and the other object's are not taken over.
  clearAllErrors();
  vx_definition_file::operator=(other);
  instruments_ = other.instruments_;
  return *this;
}

void vx_fragmentation_rules_file::setDefaults() {
  clearAllErrors();
  instruments_.clear();
  useDefaultName();
  readIncomplete_ = false;
}

bool vx_fragmentation_rules_file::readFile() {
  // Everything left from an earlier read goes first, including the mark that would bar saving. The
  // file name stays unless it is empty.
  clearAllErrors();
  instruments_.clear();
  readIncomplete_ = false;
  useDefaultNameIfEmpty();
  return readSource(VX_FETCH_FRAGMENTATION_RULES, false,
                    [this](vx_filesource& source) { return reader(*this).run(source); });
}

bool vx_fragmentation_rules_file::saveToFile() {
  // The list writes itself, so the comments held between the instruments go out with them.
  return writeFile([this](std::FILE* f) { instruments_.write(f); });
}

std::string vx_fragmentation_rules_file::getInstrumentName(int index) const {
  const vx_instrument_rules* instrument = instruments_.get(index);
  return instrument ? instrument->getTitle() : std::string();
}

const vx_instrument_rules* vx_fragmentation_rules_file::getInstrumentByName(const std::string& name) const {
  // When no title matches, get() turns the result of find() into null; the calls by name below
  // rely on the same handling to return false.
  return instruments_.get(instruments_.find(name));
}

void vx_fragmentation_rules_file::addInstrument(const vx_instrument_rules& instrument) {
  instruments_.add(std::make_unique<vx_instrument_rules>(instrument));
}

bool vx_fragmentation_rules_file::updateInstrumentByNumber(int index, const vx_instrument_rules& instrument) {
  return instruments_.replace(index, std::make_unique<vx_instrument_rules>(instrument));
}

bool vx_fragmentation_rules_file::updateInstrumentByName(const std::string& name,
                                                         const vx_instrument_rules& instrument) {
  return updateInstrumentByNumber(instruments_.find(name), instrument);
}

bool vx_fragmentation_rules_file::deleteInstrumentByNumber(int index) { return instruments_.remove(index); }

bool vx_fragmentation_rules_file::deleteInstrumentByName(const std::string& name) {
  return deleteInstrumentByNumber(instruments_.find(name));
}

}  // namespace vendrax
