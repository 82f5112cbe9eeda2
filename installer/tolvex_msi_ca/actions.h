// The custom actions of the server installer, as the installer calls them:
// each takes the installer handle and returns 0, 1602 or 1603.
#pragma once

namespace installer_model {
// A declaration is enough here, because the actions take only a pointer.
class Session;
}

namespace tolvex_ca {

using Handle = installer_model::Session*;

unsigned CopyConfigFiles(Handle handle);
unsigned CopyConfigFilesDeferred(Handle handle);
unsigned UpdateTolvexDat(Handle handle);
unsigned UpdateTolvexDatDeferred(Handle handle);
unsigned SchedDuplicatePerlMods(Handle handle);
unsigned SchedSeqDBSwapOut(Handle handle);
unsigned CheckApacheConfig(Handle handle);
// Reports a bad answer through properties for the dialog, where CheckApacheConfig lets the
// exception reach its frame.
unsigned CheckApacheConfigUI(Handle handle);
// Reads the properties and schedules the deferred half; it writes no file itself.
unsigned CreateApacheConf(Handle handle);
// Works from the joined "CustomActionData" fields, as a deferred action cannot read ordinary
// properties. In a rollback or commit run it only finishes the file replacement.
unsigned CreateApacheConfDeferred(Handle handle);
unsigned CheckIISConfig(Handle handle);
unsigned CheckIISConfigUI(Handle handle);
unsigned TolvexIISConfig(Handle handle);
unsigned TolvexIISConfigDeferred(Handle handle);
unsigned UpdateHtDigConf(Handle handle);
unsigned UpdateHtDigConfDeferred(Handle handle);
unsigned RebuildHtDigIndex(Handle handle);
unsigned RebuildHtDigIndexDeferred(Handle handle);
unsigned CheckFeatureStatesUI(Handle handle);
unsigned SchedMonitorSvcStart(Handle handle);
unsigned DetectLegacyUpgrade(Handle handle);
unsigned SetNewLegacyPathProps(Handle handle);
unsigned CreateURLShortcuts(Handle handle);
unsigned CreateURLShortcutsDeferred(Handle handle);
unsigned FixDirPermissions(Handle handle);
unsigned FixDirPermissionsDeferred(Handle handle);

}  // namespace tolvex_ca
