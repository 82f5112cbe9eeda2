// Asking every node of a list at once: a node that never answers (switched
// off, behind a firewall that drops what is sent to it) costs its question
// one IPC time-out, and any number of such nodes cost that one time-out
// together rather than one each in turn.
#pragma once

#include <functional>
#include <vector>

namespace vendrax {

// Runs ask(i) for every i from 0 to count - 1, each on a thread of its own,
// and returns when all have ended; result i is ask(i). The messages each
// question reports are held while the questions run and then reported in
// the order of the nodes, so that they do not depend on which node answered
// first. A question whose thread cannot be started (reported, 333) is asked
// on the calling thread once the others have started.
std::vector<bool> askEveryNodeAtOnce(int count, const std::function<bool(int)>& ask);

}  // namespace vendrax
