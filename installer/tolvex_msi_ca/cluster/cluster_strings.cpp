/*
 * Keeps the texts of the cluster dialogs in one constant table keyed by number and turns an entry
 * into finished text. ThrowString builds on FormatString and that on LoadString, so a number the
 * table lacks ends in the same MSIError whichever of them is called. No state is kept between
 * calls.
 */
#include "installer/tolvex_msi_ca/cluster/cluster_strings.h"

#include <map>
#include <string>
#include <vector>

#include "installer/msiu/msi_error.h"
#include "installer/pal/utf.h"

namespace cluster {

namespace {

// The dialogs name these entries by literal number and pass the inserts by position, so
// renumbering an entry or reordering its placeholders needs the same change at the calls.
const std::map<int, const char16_t*> kStrings = {
    {105, u"The UNC path for the node cannot be empty."},
    {106, u"The UNC path to the node must at least include a share name."},
    {107, u"Cluster node paths may not contain spaces or any of these characters: %1"},
    {108, u"The local path for the node cannot be empty."},
    {109, u"The local path for the node must specify a drive letter and cannot be a UNC path."},
    {110, u"The port number for the node is not within the valid TCP range."},
    {111, u"The number of CPUs allocated to a node must be between %1!d! and %2!d!"},
    {112, u"Please enter a host name for the node (or unselect this option)."},
    {113, u"The host name cannot contain spaces or commas."},
    {114, u"Please enter an IP address for the node (or unselect this option)."},
    {115, u"Not a valid IP address format: %1"},
    {116, u"The host name must not be an IP address."},
    {117, u"The host name \"%1\" does not appear to exist."},
    {118, u"The UNC server name \"%1\" does not appear to exist. Check that the name is correct or try using an IP "
          u"address."},
    {119, u"The IP address cannot contain spaces or commas."},
    {120, u"Choose a folder on the Tolvex node:"},
    {121, u"The UNC server name \"%1\" is not a valid host name or IP address."},
    {122, u"Warning"},
    {123, u"Can't open node list for reading: %1"},
    {124, u"An error occurred while reading the node list: %1"},
    {125, u"One or more lines of unreadable node list data were skipped in: %1"},
    {126, u"Not a valid host name label: %1"},
    {127, u"The path to the node must be a UNC path."},
    {128, u"Not a usable IP address: %1"},
    {129, u"Two or more nodes have the same address or UNC path - each node must be unique: %1"},
    {130, u"Sorry, this version of Tolvex does not support IPv6. Use an IPv4 address or check with support if there "
          u"is an update available."},
    {131, u"There must be at least one cluster node defined."},
};

std::u16string Insert(const PAL::FormatArg& arg) {
  return arg.IsText() ? std::u16string(arg.Text()) : PAL::ToWide(std::to_string(arg.Signed()));
}

}  // namespace

std::u16string LoadString(int entry) {
  const auto found = kStrings.find(entry);
  if (found == kStrings.end()) throw msiu::MSIError(PAL::kE_INVALIDARG, u"String table entry missing");
  return found->second;
}

// Works in one pass and appends inserts straight to the output, so a "%1" inside an inserted path
// is not expanded again. Entry 111 with 1 and 128 ends in "between 1 and 128".
std::u16string FormatString(int entry, std::initializer_list<PAL::FormatArg> inserts) {
  const std::u16string text = LoadString(entry);
  const std::vector<PAL::FormatArg> args(inserts);
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" at the end of the text or before anything but 1 to 9 is copied as it stands; "%%" is
    // no escape.
    if (text[i] != u'%' || i + 1 >= text.size() || text[i + 1] < u'1' || text[i + 1] > u'9') {
      out += text[i];
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(text[i + 1] - u'1');
    i += 1;
    // i is on the digit now, so i + 1 is at most text.size(), which compare accepts. The suffix is
    // just skipped: the argument's own type decides how it is written.
    if (text.compare(i + 1, 3, u"!d!") == 0) i += 3;
    // A placeholder without an argument leaves nothing in the output.
    if (index < args.size()) out += Insert(args[index]);
  }
  return out;
}

void ThrowString(int entry, std::initializer_list<PAL::FormatArg> inserts) {
  throw msiu::MSIError(PAL::kE_INVALIDARG, FormatString(entry, inserts));
}

}  // namespace cluster
