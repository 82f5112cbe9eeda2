// The message classes: the actions of each class and the lines shown around
// its messages on the page.
#include "common/messages/message_catalogue.h"

namespace vendrax {

namespace {
constexpr const char* kSeriousSystemError = "The following serious system error has occured:";
constexpr const char* kSearchDetailsError =
    "The following error has occured getting your search details:";
// Holds HTML, so it works as a link only where it reaches the page unescaped.
constexpr const char* kBrowserTest =
    "Have you tried the <A HREF=\"browser.pl\">browser compatibility</A> test page?";
}  // namespace

// A message's msgClass is the index here, so the rows must keep their order: a dropped row would
// shift the classes after it and leave the last one zero-filled, with no compile error. Flags are
// sums of message_class_flag bits: 0x00A in class 4 is 0x002 + 0x008, which ends the run and mails
// the administrator, while 0x00C in class 6 is 0x004 + 0x008, mailed but hidden. Classes 4 and 7
// alone give a fourth value, since only their trailers claim that mail was sent; class 8 mails
// too, but its trailer does not say so.
const message_class message_classes[22] = {
    /*  0 */ {0x002, "<BR>Sorry, your search could not be performed due to the following mistake entering data.",
              "Please press the back button on your browser, correct the fault and retry the search."},
    /*  1 */ {0x011, "Warning:", "Your search is continuing..."},
    /*  2 */ {0x011, nullptr, nullptr},
    /*  3 */ {0x002, "The following serious error has occured:", "Please try again later"},
    /*  4 */ {0x00A, kSeriousSystemError, "The Tolvex administrator has been mailed, please try again", "Please try again"},
    /*  5 */ {0x002, kSeriousSystemError, nullptr},
    /*  6 */ {0x00C, nullptr, nullptr},
    /*  7 */ {0x00A, "The following serious error has occured.",
              "The Tolvex administrator has been mailed - please try again later", "Please try again later"},
    /*  8 */ {0x00A, kSearchDetailsError, kBrowserTest},
    /*  9 */ {0x002, kSearchDetailsError, kBrowserTest},
    /* 10 */ {0x049, nullptr, nullptr},
    /* 11 */ {0x004, nullptr, nullptr},
    /* 12 */ {0x001, nullptr, nullptr},
    /* 13 */ {0x061, nullptr, nullptr},
    /* 14 */ {0x064, nullptr, nullptr},
    /* 15 */ {0x0A4, nullptr, nullptr},
    /* 16 */ {0x084, nullptr, nullptr},
    /* 17 */ {0x002, nullptr, nullptr},
    /* 18 */ {0x001, nullptr, nullptr},
    /* 19 */ {0x121, nullptr, nullptr},
    /* 20 */ {0x022, kSeriousSystemError, nullptr},
    /* 21 */ {0x002, nullptr, "Please try again in a few minutes"},
};

}  // namespace vendrax
