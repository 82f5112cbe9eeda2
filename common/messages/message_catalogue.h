// The catalogue of the search program's numbered messages and the table of
// message classes. A message's class decides where the reporter sends it.
#pragma once

namespace vendrax {

// One message. The catalogue holds its entries in number order, so that
// every entry's number equals its position: messages 0 to 511, a closing
// entry 512 (ERR_LAST_ERROR_NUM, class 3, empty texts) that is never
// reported, and the messages added after it from 513 on.
struct message_entry {
  int msgClass;      // index into message_classes, 0 to 21
  const char* text;  // printf-style text filled with the report's arguments
  const char* args;  // the arguments as bracketed words joined by commas, e.g. "[number],[file name]"
  const char* help;  // longer explanation for the administrator
  int number;        // equal to the entry's position
  const char* name;  // symbolic name, ERR_...; entry 0 is "n/a"
};
// The name the search program's front end uses for one catalogue message.
using error_catalogue_entry = message_entry;

constexpr int kMessageCount = 512;      // the messages before the closing entry, whose number this is
constexpr int kCatalogueEntries = 594;  // every entry, the closing one included

// Whether a number is a message that can be reported: a catalogue entry
// other than the closing one.
constexpr bool isCatalogueMessage(int number) {
  return number >= 0 && number < kCatalogueEntries && number != kMessageCount;
}

extern const message_entry message_catalogue[kCatalogueEntries];

// Class flags.
enum message_class_flag : int {
  MSG_FLAG_TABLE_ONLY = 0x001,     // carried in the table; nothing tests it
  MSG_FLAG_ENDS_SEARCH = 0x002,    // the run stops after the message has been dispatched
  MSG_FLAG_HIDDEN = 0x004,         // never shown on the page or the console
  MSG_FLAG_MAIL_ADMIN = 0x008,     // e-mailed to the administrator
  MSG_FLAG_RESULTS_FILE = 0x010,   // kept for the results file (at most 100 texts)
  MSG_FLAG_NO_ERROR_LOG = 0x020,   // kept out of the error log
  MSG_FLAG_MONITOR_LOG = 0x040,    // written to the monitor log
  MSG_FLAG_NEVER_THROTTLE = 0x080, // never throttled; written to the cluster communication log
  MSG_FLAG_NO_NUMBER = 0x100,      // shown on the page without the number suffix
};

struct message_class {
  int flags;            // message_class_flag bits
  const char* header;   // line shown before the text on the page, or nullptr
  const char* trailer;  // line shown after the text on the page, or nullptr
  // For a class whose trailer says the administrator has been mailed: the
  // line shown instead when the alert was not handed over; else nullptr.
  const char* unmailedTrailer = nullptr;
};

constexpr int kMessageClassCount = 22;

extern const message_class message_classes[22];

}  // namespace vendrax
