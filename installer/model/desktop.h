// The desktop model: top-level windows, message boxes and the file and
// folder browse dialogs, shown headless. Tests (or a harness) script what
// the user answers; the model records what was shown.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace installer_model {

struct MessageBoxShown {
  std::u16string text;
  std::u16string caption;
  unsigned style;
};

// What the user does in a browse dialog: choose a path, cancel, or the
// dialog fails to open with an error code.
struct BrowseAnswer {
  enum Kind { kChoose, kCancel, kFail };
  Kind kind = kCancel;
  std::u16string path;
  unsigned error = 0;
};

// What a browse dialog was opened with.
struct BrowseRequest {
  int owner = 0;
  std::u16string title;
  std::u16string initialPath;   // file dialog: the preset path
  std::u16string filter;        // file dialog: descriptions and patterns, NUL-separated
  unsigned flags = 0;
  std::u16string root;          // folder dialog: the root folder, empty for none
};

class Desktop {
 public:
  static Desktop& Instance();
  // Closes every window and forgets every answer and record.
  void Reset();

  // Opens a top-level window; its id (never 0).
  int AddWindow(const std::u16string& className, const std::u16string& title);
  // The first window with the title (and the class, when not empty); 0
  // when there is none.
  int FindWindow(const std::u16string& className, const std::u16string& title) const;

  // Shows a message box; the scripted reply (1, OK, when none is scripted).
  int ShowMessageBox(const std::u16string& text, const std::u16string& caption, unsigned style);
  const std::vector<MessageBoxShown>& MessageBoxes() const { return messageBoxes_; }
  void ScriptMessageBoxReply(int reply) { messageBoxReplies_.push_back(reply); }

  // Browse dialogs take the next scripted answer; without one the user
  // cancels.
  void ScriptFileAnswer(BrowseAnswer answer) { fileAnswers_.push_back(std::move(answer)); }
  void ScriptFolderAnswer(BrowseAnswer answer) { folderAnswers_.push_back(std::move(answer)); }
  BrowseAnswer BrowseForFile(const BrowseRequest& request);
  BrowseAnswer BrowseForFolder(const BrowseRequest& request);
  const std::vector<BrowseRequest>& BrowseRequests() const { return requests_; }

  // Special folders by their CSIDL value.
  void SetFolderLocation(int csidl, const std::u16string& path) { folders_[csidl] = path; }
  bool GetFolderLocation(int csidl, std::u16string& path) const;

 private:
  struct Window {
    int id;
    std::u16string className;
    std::u16string title;
  };
  std::vector<Window> windows_;
  std::vector<MessageBoxShown> messageBoxes_;
  std::deque<int> messageBoxReplies_;
  std::deque<BrowseAnswer> fileAnswers_;
  std::deque<BrowseAnswer> folderAnswers_;
  std::vector<BrowseRequest> requests_;
  std::map<int, std::u16string> folders_;
};

}  // namespace installer_model
