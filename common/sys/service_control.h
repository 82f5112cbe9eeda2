// Service control: registering, starting, stopping and removing the
// product's services, the computer's settings store, and running a program
// as a service.
//
// A service here is a program of this computer registered under a name in
// the settings store ("../config/registry.dat" unless set otherwise), with
// its absolute program path and display name; it runs as a detached process
// whose id the store records. Services run under the account that created
// them; one created by the super-user runs under the program file's owner or
// "nobody", never with the super-user's rights. Other computers have no service manager that
// this program can reach: their services are controlled through the node
// script (node administration), so the operations report a computer that is
// not this one as unreachable. A computer name that is empty, "localhost",
// a loopback address or this computer's own name means this computer.
//
// Failures are reported as numbered messages naming the target as
// "<service> on local computer" or "<service> on computer: \\<name>"; with
// the interactive flag they are written to standard error as the fixed text
// instead ("Vendrax: Failed to ...").
#pragma once

#include <cstddef>
#include <string>

namespace vendrax {

// The settings store file; set before the first operation of a process.
void setServiceStoreFile(const std::string& path);
std::string getServiceStoreFile();

bool serviceExists(const char* computer, const char* service, bool interactive);
bool isServiceRunning(const char* computer, const char* service);
// Starts the service unless it runs; true when it runs afterwards.
bool startService(const char* computer, const char* service);
// Asks the service to stop and waits for it; true when it stopped.
bool stopService(const char* computer, const char* service);
// programPath must be absolute. Reports 301 unless interactive.
bool createService(const char* computer, const char* service, const char* displayName,
                   const char* programPath, bool interactive);
// Changes the program when it differs (ignoring case), reporting 302.
bool changeServiceBinary(const char* computer, const char* service, const char* programPath,
                         bool interactive);
bool getServiceBinary(const char* computer, const char* service, std::string& path, bool interactive);
// Stops the service when it runs, then removes it.
bool deleteService(const char* computer, const char* service);
bool canReachServiceManager(const char* computer);

// Settings of another computer; an empty computer name gives false. A value
// set is reported as 307.
bool setRemoteRegistryString(const char* computer, const char* key, const char* name, const char* value);
bool setRemoteRegistryDword(const char* computer, const char* key, const char* name, unsigned value);
// This computer's settings, without messages; true when the value holds it.
bool setRegistryString(const char* key, const char* name, const char* value);
bool setRegistryDword(const char* key, const char* name, unsigned value);
// Copies the value with its terminating NUL; false when it is missing or
// does not fit in size bytes.
bool readRegistryValue(const char* key, const char* name, char* out, std::size_t size);
// The same, reporting a failure as 179.
bool readRegistryValueReported(const char* key, const char* name, char* out, std::size_t size);

using service_routine = void (*)();
// Runs this program as the named service: records it as running, runs work
// on its own thread and waits for a stop request (SIGTERM or SIGINT), which
// calls stop and then reports the service stopped. Also returns when work
// returns by itself. False with 176 when the service cannot be set up.
bool runAsService(const char* service, service_routine work, service_routine stop);
// Records the running program's service as stopped.
void reportServiceStopped();

}  // namespace vendrax
