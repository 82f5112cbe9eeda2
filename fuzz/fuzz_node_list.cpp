// The cluster node list: read, and each node written in its full form.
#include <string>

#include "common/cluster/node_list.h"
#include "common/sys/vx_mutex.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vendrax::vx_mutex mutex;
  const std::string path = vendrax::fuzz::writeFile("nodelist.txt", vendrax::fuzz::text(data, size));
  vendrax::nodelist list(path, true, "C:/tolvex", "\\\\<host_name>\\tolvex", 2, mutex);
  for (int i = 0; i < list.countNodes(); ++i) vendrax::nodelist::formatNode(list.getNode(i));
  list.countNodesInUse();
  list.cpusInUse();
  return 0;
}
