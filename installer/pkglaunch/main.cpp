/*
 * Passes the arguments after the program's name to launcherMain.
 */
#include <string>
#include <vector>

#include "installer/pkglaunch/launcher.h"

int main(int argc, char** argv) {
  return pkglaunch::launcherMain(std::vector<std::string>(argv + 1, argv + argc));
}
