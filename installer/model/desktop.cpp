/*
 * Stands in for the user's screen with one shared Desktop: requests are recorded in order, and
 * replies are taken from queues filled beforehand, one per dialog. File and folder dialogs have
 * separate answer queues but share one list of requests.
 */
#include "installer/model/desktop.h"

namespace installer_model {

namespace {

// An empty queue gives the default answer, whose kind is kCancel.
BrowseAnswer Next(std::deque<BrowseAnswer>& answers) {
  if (answers.empty()) return BrowseAnswer{};
  BrowseAnswer answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

Desktop& Desktop::Instance() {
  static Desktop desktop;
  return desktop;
}

// Assigning over the object keeps its address, so references from Instance() stay valid.
void Desktop::Reset() { *this = Desktop(); }

int Desktop::AddWindow(const std::u16string& className, const std::u16string& title) {
  // Windows are removed only by Reset, so ids stay unique until then and start at 1 again
  // afterwards.
  const int id = static_cast<int>(windows_.size()) + 1;
  windows_.push_back({id, className, title});
  return id;
}

int Desktop::FindWindow(const std::u16string& className, const std::u16string& title) const {
  for (const Window& window : windows_)
    if (window.title == title && (className.empty() || window.className == className)) return window.id;
  return 0;
}

int Desktop::ShowMessageBox(const std::u16string& text, const std::u16string& caption, unsigned style) {
  messageBoxes_.push_back({text, caption, style});
  if (messageBoxReplies_.empty()) return 1;
  const int reply = messageBoxReplies_.front();
  messageBoxReplies_.pop_front();
  return reply;
}

BrowseAnswer Desktop::BrowseForFile(const BrowseRequest& request) {
  requests_.push_back(request);
  return Next(fileAnswers_);
}

BrowseAnswer Desktop::BrowseForFolder(const BrowseRequest& request) {
  requests_.push_back(request);
  return Next(folderAnswers_);
}

bool Desktop::GetFolderLocation(int csidl, std::u16string& path) const {
  const auto found = folders_.find(csidl);
  // An unknown folder leaves path unchanged.
  if (found == folders_.end()) return false;
  path = found->second;
  return true;
}

}  // namespace installer_model
