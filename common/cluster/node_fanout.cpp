#include "common/cluster/node_fanout.h"

#include <memory>
#include <new>

#include "common/messages/error_reporter.h"
#include "common/sys/memory.h"
#include "common/sys/vx_thread.h"

namespace vendrax {

namespace {

// A question's thread does a node exchange and little else.
constexpr unsigned kQuestionStack = 0x40000;

struct question {
  const std::function<bool(int)>* ask = nullptr;
  int node = 0;
  report_hold reports;
  bool answer = false;

  // Memory that runs out during a question ends the run as it does in a
  // search thread, never through an exception that leaves the thread.
  void run() {
    const report_hold::scope holding(reports);
    try {
      answer = (*ask)(node);
    } catch (const std::bad_alloc&) {
      outOfMemoryHandler();
    }
  }
};

}  // namespace

std::vector<bool> askEveryNodeAtOnce(int count, const std::function<bool(int)>& ask) {
  std::vector<std::unique_ptr<question>> questions;
  std::vector<std::unique_ptr<vx_thread>> threads;
  for (int i = 0; i < count; ++i) {
    auto q = std::make_unique<question>();
    q->ask = &ask;
    q->node = i;
    auto thread = std::make_unique<vx_thread>(
        [](vx_thread* t) { static_cast<question*>(t->getArgument())->run(); }, q.get(), i, 0, kQuestionStack);
    questions.push_back(std::move(q));
    threads.push_back(std::move(thread));
  }
  for (std::size_t i = 0; i < threads.size(); ++i)
    if (!threads[i]->started()) questions[i]->run();
  std::vector<bool> answers;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    threads[i]->wait();
    threads[i]->close();
    questions[i]->reports.dispatch();
    answers.push_back(questions[i]->answer);
  }
  return answers;
}

}  // namespace vendrax
