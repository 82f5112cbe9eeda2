// The common installer actions of setupkit_ca. Each takes the installer
// handle and returns 0, 1602 or 1603 (installer/msiu/custom_action.h).
#pragma once

#include <string>

#include "installer/model/session.h"

namespace setupkit {

using installer_model::Session;

// Backup of the files the user changed since they were installed.
unsigned BackupModifiedFiles(Session* handle);
unsigned BackupModifiedFilesDeferred(Session* handle);

// The feature "AlwaysReinstall", reinstalled every time.
unsigned MarkAlwaysReinstallFeat(Session* handle);
unsigned MarkAlwaysReinstallFeatPost(Session* handle);

// The local web server's version and web sites.
unsigned GetIISVersion(Session* handle);
unsigned PopulateIISWebSiteCombo(Session* handle);

// The computer's DNS names.
unsigned GetDNSComputerName(Session* handle);
// The computer's name in the format: 1 the host name, 2 the DNS domain,
// 3 the host name with the domain. Throws msiu::MSIError.
std::u16string GetDNSComputerNameOfType(int format);

// The Perl interpreter's path, version and width.
unsigned GetPerlVersion(Session* handle);

}  // namespace setupkit
