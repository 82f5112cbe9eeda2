// The files of a cluster worker's job (its folder and the query file the
// master uploaded), recorded so that removeNodeJobFiles (cluster_node.h)
// can remove them from any thread, a kill's too.
#pragma once

namespace vendrax {

struct node_job;

// Records the job's folder and query file, as they are now.
void recordJobFiles(const node_job& job);
// The job's folder: the one the node service made for this worker, when it
// handed one (a folder of this user's, not a link), else one made afresh
// beneath ../tmp (only this user may enter it); recorded. False when there
// is none.
bool makeJobFolder(node_job& job);

}  // namespace vendrax
