/*
 * Edits one ClusterNode in a dialog: OnInitDialog copies the node into the controls, and OnOK
 * checks them field by field and writes them back. A check that fails goes through Refuse, which
 * moves the focus to the field and throws, so that the base class shows the text and the dialog
 * stays open. Values are stored as soon as they pass, so a refused or cancelled dialog can leave
 * the node partly changed; callers therefore pass a scratch copy and use it only after kIdOk.
 * Moving the focus to the local path also has an effect of its own, as an empty field is then
 * filled with a suggestion.
 */
#include "installer/tolvex_msi_ca/cluster/node_edit_dlg.h"

#include <stdexcept>

#include "installer/tolvex_msi_ca/cluster/cluster_strings.h"
#include "installer/msiu/files.h"
#include "installer/msiu/network.h"

namespace cluster {

namespace {

// The colon is not listed, because a local path needs one after its drive letter.
constexpr std::u16string_view kPathForbidden = u" ,*?\"<>|";
constexpr std::u16string_view kHostForbidden = u" ,";
constexpr int kMinCpus = 1, kMaxCpus = 128;
constexpr long kMinPort = 1, kMaxPort = 65535;
constexpr int kUsableExclusions = msiu::kExcludeUnspecified | msiu::kExcludeBroadcast | msiu::kExcludeMulticast;
constexpr int kCsidlNetwork = 18;

bool Holds(const std::u16string& text, std::u16string_view characters) {
  // The length is passed along because a string_view need not end in a null character.
  return text.find_first_of(characters.data(), 0, characters.size()) != std::u16string::npos;
}

bool IsUNCPath(const std::u16string& path) { return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\'; }

// The drive number of a path that starts with a drive letter; -1 otherwise.
int DriveNumber(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return -1;
  // Setting bit 0x20 folds ASCII capitals to small letters, so "D:" and "d:" both give 3. Nothing
  // after the colon is looked at.
  const char16_t letter = path[0] | 0x20;
  return letter >= u'a' && letter <= u'z' ? letter - u'a' : -1;
}

bool IsAsciiLetter(char16_t c) { return (c | 0x20) >= u'a' && (c | 0x20) <= u'z'; }
bool IsAsciiPunctuation(char16_t c) {
  return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
}

// Takes over punctuation, reading and writing of numbers from the classic locale, so port 8080
// appears as "8080" even where the user's locale would group digits. The other facets stay the
// user's.
std::locale ClassicNumbers(const std::locale& user) {
  return user.combine<std::numpunct<wchar_t>>(std::locale::classic())
      .combine<std::num_get<wchar_t>>(std::locale::classic())
      .combine<std::num_put<wchar_t>>(std::locale::classic());
}

}  // namespace

std::locale NodeEditLocale() {
  try {
    // An empty name selects the user's locale, and the constructor throws runtime_error if the
    // system does not know it.
    return ClassicNumbers(std::locale(""));
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

NodeEditDlg::NodeEditDlg(ClusterNode* node, const std::locale& locale)
    : DialogImpl(u"Tolvex Cluster Node",
                 {{-1, ControlKind::kStatic,
                   u"Enter the UNC path to the location on the node where Tolvex will install its cluster node files. "
                   u"Make sure that this directory path is unique to this node entry."},
                  {kUncPathEdit, ControlKind::kEdit, u""},
                  {-1, ControlKind::kStatic, u"Enter the equivalent of the above path as seen locally on the node."},
                  {kLocalPathEdit, ControlKind::kEdit, u""},
                  {kUseHostNameCheck, ControlKind::kCheckBox, u"Use this specific host name:"},
                  {kHostNameEdit, ControlKind::kEdit, u"", true},
                  {kUseIPAddressCheck, ControlKind::kCheckBox, u"Use this specific IP address:"},
                  {kIPAddressEdit, ControlKind::kEdit, u"", true},
                  {kPortEdit, ControlKind::kNumberEdit, u""},
                  {kCpuCountEdit, ControlKind::kNumberEdit, u""},
                  {kCpuCountUpDown, ControlKind::kUpDown, u"", false, kCpuCountEdit},
                  {kIdOk, ControlKind::kButton, u"OK"},
                  {kIdCancel, ControlKind::kButton, u"Cancel"},
                  {kBrowseButton, ControlKind::kButton, u"&Browse"}},
                 locale),
      node_(node) {}

void NodeEditDlg::OnInitDialog() {
  SetControlText(kUncPathEdit, node_->uncPath);
  SetControlText(kLocalPathEdit, node_->localPath);
  SetControlNumber(kPortEdit, node_->port);
  SetControlNumber(kCpuCountEdit, node_->cpuCount);
  SetRange(kCpuCountUpDown, kMinCpus, kMaxCpus);
  // An override counts as set when its string is not empty. SetCheck does not trigger OnCommand,
  // so the edit field has to be enabled here as well.
  if (!node_->hostName.empty()) {
    SetCheck(kUseHostNameCheck, true);
    EnableControl(kHostNameEdit, true);
    SetControlText(kHostNameEdit, node_->hostName);
  }
  if (!node_->ipAddress.empty()) {
    SetCheck(kUseIPAddressCheck, true);
    EnableControl(kIPAddressEdit, true);
    SetControlText(kIPAddressEdit, node_->ipAddress);
  }
}

// The inner Guarded calls show an error at once, so the command is still reported as handled.
bool NodeEditDlg::OnCommand(int id, int notification) {
  if (id == kLocalPathEdit && notification == kEnSetFocus) {
    Guarded([this] { OnLocalPathFocus(); });
    return true;
  }
  if (notification != kBnClicked) return false;
  switch (id) {
    case kIdOk: Guarded([this] { OnOK(); }); return true;
    case kIdCancel: EndDialog(kIdCancel); return true;
    case kBrowseButton: Guarded([this] { OnBrowse(); }); return true;
    // Unticking disables the field but keeps its text; OnOK ignores that text while the box is
    // clear.
    case kUseHostNameCheck: EnableControl(kHostNameEdit, Checked(kUseHostNameCheck)); return true;
    case kUseIPAddressCheck: EnableControl(kIPAddressEdit, Checked(kUseIPAddressCheck)); return true;
    default: return false;
  }
}

void NodeEditDlg::OnBrowse() {
  std::u16string folder;
  if (!msiu::BrowseForFolder(Owner(), folder, LoadString(120), kCsidlNetwork, false)) return;
  // The path has to be in place before the focus moves, because OnLocalPathFocus derives its
  // suggestion from it.
  SetControlText(kUncPathEdit, folder);
  NextDlgCtl(kLocalPathEdit);
}

// Suggests a local path from the UNC path: "\\srv\d$\nodes\n1" gives "d:\n1", "\\srv\data" gives
// "C:\data". Text the user has already entered is left alone.
void NodeEditDlg::OnLocalPathFocus() {
  if (!GetControlText(kLocalPathEdit, true).empty()) return;
  std::u16string unc = GetControlText(kUncPathEdit, true);
  if (!msiu::IsUNCSharePath(unc)) return;
  std::u16string drive = u"C", folder = u"TolvexNode";
  bool driveFromShare = false;
  // Without this a trailing backslash would hide the last folder name from the search below.
  if (!unc.empty() && unc.back() == u'\\') unc.pop_back();
  // Starting at 2 skips the leading "\\", so p is the separator between server and share.
  const auto p = unc.find_first_of(u"\\/", 2);
  if (p != std::u16string::npos && p + 1 < unc.size()) {
    const std::u16string share = unc.substr(p + 1, 2);
    // A share stands for a drive if it is a single letter or a letter followed by punctuation.
    // That covers "d$" and also "d\", where the share name ends after one letter.
    if (IsAsciiLetter(share[0]) && (share.size() == 1 || IsAsciiPunctuation(share[1]))) {
      drive = share.substr(0, 1);
      driveFromShare = true;
    }
  }
  const auto q = unc.find_last_of(u"\\/");
  // When the drive share is itself the last part, the folder is empty: "\\srv\c$" gives "c:\", not
  // "c:\c$".
  if (q != std::u16string::npos && q + 1 < unc.size()) folder = q == p && driveFromShare ? u"" : unc.substr(q + 1);
  SetControlText(kLocalPathEdit, drive + u":\\" + folder);
}

void NodeEditDlg::Refuse(int focus, int entry, std::initializer_list<PAL::FormatArg> inserts) {
  // Has to come before the throw. For an empty local path this also fills in the suggestion before
  // the error box appears.
  NextDlgCtl(focus);
  ThrowString(entry, inserts);
}

void NodeEditDlg::OnOK() {
  const std::u16string forbidden(kPathForbidden);
  const std::u16string unc = GetControlText(kUncPathEdit, true);
  // The checks go from general to specific, so each mistake gets its own text: "c:\x" is refused
  // with 127 before the share name is looked for.
  if (unc.empty()) Refuse(kUncPathEdit, 105);
  if (Holds(unc, kPathForbidden)) Refuse(kUncPathEdit, 107, {forbidden});
  if (!IsUNCPath(unc)) Refuse(kUncPathEdit, 127);
  if (!msiu::IsUNCSharePath(unc)) Refuse(kUncPathEdit, 106);
  node_->uncPath = unc;
  const std::u16string server = msiu::GetUNCServerName(node_->uncPath, false);
  switch (msiu::ClassifyHostAddress(server)) {
    case msiu::kHostName:
      if (!msiu::HostNameExists(server)) Refuse(kUncPathEdit, 118, {server});
      break;
    case msiu::kHostIPv4:
      if (!msiu::IsUsableIPv4Address(server, kUsableExclusions)) Refuse(kUncPathEdit, 128, {server});
      break;
    case msiu::kHostIPv6:
      // Both outcomes refuse: an unusable address with 128, any other with 130. Refuse does not
      // return, so control cannot fall into the default case.
      if (!msiu::IsUsableIPv6Address(server, kUsableExclusions)) Refuse(kUncPathEdit, 128, {server});
      Refuse(kUncPathEdit, 130);
    default: Refuse(kUncPathEdit, 121, {server});
  }

  const std::u16string local = GetControlText(kLocalPathEdit, true);
  if (local.empty()) Refuse(kLocalPathEdit, 108);
  if (Holds(local, kPathForbidden)) Refuse(kLocalPathEdit, 107, {forbidden});
  if (DriveNumber(local) == -1) Refuse(kLocalPathEdit, 109);
  node_->localPath = local;

  // Stays empty when the box is clear, which removes an earlier override from the node; the end of
  // this method then fills the gap.
  std::u16string host;
  if (Checked(kUseHostNameCheck)) {
    host = GetControlText(kHostNameEdit, true);
    if (host.empty()) Refuse(kHostNameEdit, 112);
    if (Holds(host, kHostForbidden)) Refuse(kHostNameEdit, 113);
    switch (msiu::ClassifyHostAddress(host)) {
      case msiu::kHostIPv4:
      case msiu::kHostIPv6: Refuse(kHostNameEdit, 116);
      case msiu::kHostName:
        if (!msiu::HostNameExists(host)) Refuse(kHostNameEdit, 117, {host});
        break;
      default: Refuse(kHostNameEdit, 126, {host});
    }
  }
  node_->hostName = host;

  std::u16string ip;
  if (Checked(kUseIPAddressCheck)) {
    ip = GetControlText(kIPAddressEdit, true);
    if (ip.empty()) Refuse(kIPAddressEdit, 114);
    if (Holds(ip, kHostForbidden)) Refuse(kIPAddressEdit, 119);
    switch (msiu::ClassifyHostAddress(ip)) {
      case msiu::kHostIPv4:
        if (!msiu::IsUsableIPv4Address(ip, kUsableExclusions)) Refuse(kIPAddressEdit, 128, {ip});
        break;
      case msiu::kHostIPv6:
        if (!msiu::IsUsableIPv6Address(ip, kUsableExclusions)) Refuse(kIPAddressEdit, 128, {ip});
        Refuse(kIPAddressEdit, 130);
      default: Refuse(kIPAddressEdit, 115, {ip});
    }
  }
  node_->ipAddress = ip;

  // GetControlInt throws without moving the focus, so the focus is set first.
  NextDlgCtl(kPortEdit);
  const long port = GetControlInt(kPortEdit);
  // Checked as a long before the cast: 65536 would become 0 in sixteen bits.
  if (port < kMinPort || port > kMaxPort) Refuse(kPortEdit, 110);
  node_->port = static_cast<std::uint16_t>(port);
  NextDlgCtl(kCpuCountEdit);
  const long cpus = GetControlInt(kCpuCountEdit);
  if (cpus < kMinCpus || cpus > kMaxCpus) Refuse(kCpuCountEdit, 111, {kMinCpus, kMaxCpus});
  node_->cpuCount = static_cast<std::uint16_t>(cpus);

  // Without an address override the address is looked up from the host name or, failing that, from
  // the server of the UNC path. The focus goes first to the control that supplied the name, so a
  // failed lookup leaves the user there.
  if (node_->ipAddress.empty()) {
    std::u16string name = node_->hostName;
    NextDlgCtl(kUseHostNameCheck);
    if (name.empty()) {
      name = server;
      NextDlgCtl(kUncPathEdit);
    }
    const std::u16string address = msiu::ResolveHostAddress(name, msiu::kFamilyIPv4);
    if (msiu::ClassifyHostAddress(address) == msiu::kHostIPv6) ThrowString(130);
    node_->ipAddress = address;
  }
  // Has to follow the lookup: set earlier, the server name would pass for a host name override and
  // draw the focus to that check box.
  if (node_->hostName.empty()) node_->hostName = server;
  EndDialog(kIdOk);
}

}  // namespace cluster
