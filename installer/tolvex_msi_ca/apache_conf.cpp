// Writes the product's Apache configuration file "httpd.conf": its three web
// folders under the chosen virtual directory.
//
// Every value is checked before it is written, and the folders are quoted, so
// that no value can end a directive or add one of its own. The file is
// written whole to a temporary file and renamed into place.
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/replaced_file.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"
#include "platform/files.h"

namespace tolvex_ca {

namespace {

bool HasControlCharacter(const std::u16string& text) {
  for (char16_t c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// A folder is written in double quotes: it may hold blanks, but no quote, no
// backslash (the folders come with '/' only) and no line break.
void CheckFolderValue(const std::u16string& folder) {
  if (folder.empty() || HasControlCharacter(folder) || folder.find_first_of(u"\"\\") != std::u16string::npos)
    msiu::ThrowError(PAL::kE_INVALIDARG, u"Folder name not usable in httpd.conf: %s", folder);
}

std::string DirectoryBlock(const std::string& folder) {
  return "<Directory \"" + folder + "\">\n  AllowOverride None\n  Options None\n  Order allow,deny\n"
         "  Allow from all\n</Directory>\n";
}

std::string ApacheConfText(const std::string& version, const std::string& cgi, const std::string& xcgi,
                           const std::string& html, const std::string& virtualDir) {
  return "### \n### Configuration for Tolvex\n### Lines written by Tolvex installation version " + version + "\n" +
         DirectoryBlock(cgi) + "ScriptAlias /" + virtualDir + "/cgi \"" + cgi + "\"\n\n" + DirectoryBlock(xcgi) +
         "ScriptAlias /" + virtualDir + "/x-cgi \"" + xcgi + "\"\n\n" + DirectoryBlock(html) + "Alias /" +
         virtualDir + " \"" + html + "\"\n\n";
}

}  // namespace

unsigned CreateApacheConf(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CreateApacheConf", false, [] {
    const std::u16string file = msiu::FormatString(u"[TolvexConfigDir]httpd.conf");
    const std::u16string virtualDir = msiu::GetProperty(u"TOLVEX_APACHE_WEB_VDIR", true);
    const std::u16string html = msiu::GetProperty(u"TolvexHTMLDir", true);
    const std::u16string xcgi = msiu::GetProperty(u"TolvexXCGIDir", true);
    const std::u16string cgi = msiu::GetProperty(u"TolvexCGIDir", true);
    const std::u16string version = msiu::GetProperty(u"ProductVersion", true);
    ScheduleDeferred(u"CreateApacheConf", JoinFields({version, file, cgi, xcgi, html, virtualDir}));
  });
}

unsigned CreateApacheConfDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CreateApacheConfDeferred", false, [] {
    auto fields = CustomActionFields(6);
    for (std::size_t i = 2; i <= 4; ++i) fields[i] = msiu::ToForwardSlashes(fields[i]);
    const std::u16string& file = fields[1];
    const ReplacedFile replaced(file);
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) {
      replaced.FinishRun(true);
      return;
    }
    if (HasControlCharacter(fields[0]))
      msiu::ThrowError(PAL::kE_INVALIDARG, u"Version text not usable in httpd.conf: %s", fields[0]);
    for (std::size_t i = 2; i <= 4; ++i) CheckFolderValue(fields[i]);
    ValidateVirtualDirName(fields[5]);
    replaced.Prepare();
    msiu::LogF(msiu::kLogInfo, u"Creating new Apache configuration file: %s", file);
    const std::string text =
        ApacheConfText(Narrow(fields[0]), Narrow(fields[2]), Narrow(fields[3]), Narrow(fields[4]), Narrow(fields[5]));
    if (!platform::write_file_atomically(Narrow(msiu::ToForwardSlashes(file)), text, 0644))
      msiu::ThrowError(PAL::kE_FAIL, u"Unable to write httpd.conf file: %s", file);
  });
}

}  // namespace tolvex_ca
