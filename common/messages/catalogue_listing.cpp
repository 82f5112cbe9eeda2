/*
 * Prints the message catalogue to a stream, as an HTML page or as tagged text records. Both
 * printers walk the catalogue by index, skip indexes that hold no message, and derive what a
 * message causes from the flags of its class. The page puts the argument names into the message
 * text, while the records keep the printf conversions and list the arguments separately. The two
 * forms therefore split the same argument description in different ways.
 */
#include "common/messages/catalogue_listing.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/messages/message_catalogue.h"
#include "common/messages/printf_conversions.h"

namespace vendrax {

namespace {

// Serves both as the wrapping width and as the limit for a text on one line; the indentation is
// not counted.
constexpr std::size_t kXmlLineWidth = 70;

// The actions listed for each message: the text when the class has the flag,
// and the text when it has not.
struct class_action {
  int flag;
  const char* whenSet;
  const char* whenClear;
};

// Each row gives one list line whether its flag is set or not. Some flags are negative (hidden, no
// error log), so the wording for a set flag is the "not" form there.
constexpr class_action kActions[] = {
    {MSG_FLAG_HIDDEN, "Don't show message to end user", "Show message to end user"},
    {MSG_FLAG_ENDS_SEARCH, "Terminate search", "Don't terminate search"},
    {MSG_FLAG_NO_ERROR_LOG, "Message not put into errorlog.txt file", "Message put into errorlog.txt file"},
    {MSG_FLAG_MONITOR_LOG, "Message put into monitor.log file", "Message not put into monitor.log file"},
    {MSG_FLAG_MAIL_ADMIN, "Message emailed to the Tolvex administrator",
     "Message not emailed to the Tolvex administrator"},
    {MSG_FLAG_RESULTS_FILE, "Message put into the search results file",
     "Message not put into the search results file"},
};

int classFlags(const message_entry& e) { return message_classes[e.msgClass].flags; }

// The argument description split at commas: "[number],[file name]" gives
// "[number]" and "[file name]".
std::vector<std::string_view> htmlArgumentItems(std::string_view args) {
  // The items are views into args and last only as long as its storage. An empty item between two
  // commas is kept, so that later items still match their conversions.
  std::vector<std::string_view> items;
  // Without this test the loop would return one empty item, and the first conversion would vanish
  // instead of becoming "%".
  if (args.empty()) return items;
  for (std::size_t start = 0;;) {
    std::size_t comma = args.find(',', start);
    items.push_back(args.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

// The message text with each conversion replaced by the next argument item;
// "%%" gives "%", and a conversion without an item left gives "%".
std::string textWithArgumentNames(const message_entry& e) {
  std::string_view text = e.text;
  std::vector<std::string_view> items = htmlArgumentItems(e.args);
  std::size_t nextItem = 0;
  std::string out;
  std::size_t pos = 0;
  printf_conversion conv;
  // With the items "[number]" and "[file name]", "Line %d of %s" becomes "Line [number] of [file
  // name]". A "%%" uses up no item, so the names after it stay in step.
  while (nextPrintfConversion(text, pos, conv)) {
    out.append(text.substr(pos, conv.start - pos));
    if (conv.letter == '%' || conv.letter == 0 || nextItem >= items.size())
      out.push_back('%');
    else
      out.append(items[nextItem++]);
    pos = conv.start + conv.length;
  }
  out.append(text.substr(pos));
  return out;
}

// The argument words: the description split at every '[' and ']', empty
// pieces and the separating commas left out.
std::vector<std::string_view> xmlArgumentItems(std::string_view args) {
  // For "[number],[file name]" the pieces are an empty one, "number", "," and "file name"; the
  // first and third are dropped. A comma inside brackets does not split an item here, unlike in
  // htmlArgumentItems.
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start < args.size()) {
    std::size_t end = args.find_first_of("[]", start);
    if (end == std::string_view::npos) end = args.size();
    std::string_view item = args.substr(start, end - start);
    if (!item.empty() && item.front() != ',') items.push_back(item);
    start = end + 1;
  }
  return items;
}

// Breaks the text at the last blank within the first 70 characters (or at 70
// characters when there is none) and prints each piece indented.
void printWrapped(std::FILE* out, std::string_view text) {
  while (text.size() > kXmlLineWidth) {
    // Looks at 71 characters, so that a blank right after the 70th still allows a full line of 70.
    std::size_t cut = text.substr(0, kXmlLineWidth + 1).rfind(' ');
    // A blank found only at position 0 would print an empty line, so the text is cut at the full
    // width instead.
    if (cut == std::string_view::npos || cut == 0) cut = kXmlLineWidth;
    // The copy supplies the terminator that %s needs and a view lacks.
    std::string piece(text.substr(0, cut));
    std::fprintf(out, "        %s\n", piece.c_str());
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  // Nothing is left when the last cut was followed by blanks only, and an empty text prints no
  // line at all.
  if (!text.empty()) {
    std::string piece(text);
    std::fprintf(out, "        %s\n", piece.c_str());
  }
}

}  // namespace

void printCatalogueHtml(std::FILE* out) {
  std::fputs("<HTML>\n<HEAD><TITLE>Tolvex Errors</TITLE></HEAD>\n<BODY>\n", out);
  int count = 1;
  // count and i advance together, also past skipped indexes, so the printed number is the entry's
  // index.
  for (int i = 1; i < kCatalogueEntries; ++i, ++count) {
    if (!isCatalogueMessage(i)) continue;
    const message_entry& e = message_catalogue[i];
    std::fprintf(out, "<H1>M%05d</H1>\n", count);
    // The text is passed as an argument, not as the format, since it may still contain "%".
    std::fprintf(out, "<H2>%s</H2>\n", textWithArgumentNames(e).c_str());
    std::fprintf(out, "<H3>Further help:</H3>\n%s", e.help);
    std::fputs("<H3>Actions:</H3>\n<UL>\n", out);
    for (const class_action& a : kActions)
      std::fprintf(out, "<LI>%s</LI>\n", (classFlags(e) & a.flag) ? a.whenSet : a.whenClear);
    std::fputs("</UL>\n<HR>\n", out);
    // The row of X marks an entry whose own number differs from its index in the catalogue.
    if (count != e.number) std::fputs("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n", out);
  }
  std::fputs("</BODY>\n</HTML>\n", out);
  std::fflush(out);
}

// Unlike the HTML page, this starts at index 0 and prints the number stored in the entry.
void printCatalogueXml(std::FILE* out) {
  for (int i = 0; i < kCatalogueEntries; ++i) {
    if (!isCatalogueMessage(i)) continue;
    const message_entry& e = message_catalogue[i];
    std::fprintf(out, "<ID> %05d\n", e.number);
    std::string_view text = e.text;
    // Up to 70 characters stay on the tag's line; from 71 on the text is wrapped between the tags.
    if (text.size() < kXmlLineWidth + 1) {
      std::fprintf(out, "    <MSG> %s </MSG>\n", e.text);
    } else {
      std::fputs("    <MSG>\n", out);
      printWrapped(out, text);
      std::fputs("    </MSG>\n", out);
    }
    std::fputs("    <HELP>\n", out);
    printWrapped(out, e.help);
    std::fputs("    </HELP>\n", out);
    // The split removed the brackets, so they are put back around each word.
    for (std::string_view item : xmlArgumentItems(e.args)) {
      std::string word(item);
      std::fprintf(out, "    <REP_TEXT> [%s] </REP_TEXT>\n", word.c_str());
    }
    // Only two severities exist here: fatal when the class ends the search, and warning otherwise.
    std::fprintf(out, "    <SEVERITY> %s </SEVERITY>\n",
                 (classFlags(e) & MSG_FLAG_ENDS_SEARCH) ? "fatal" : "warning");
    std::fputs("</ID>\n\n", out);
  }
  std::fflush(out);
}

}  // namespace vendrax
