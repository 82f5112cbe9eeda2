// Headless modal dialogs of the cluster setup. A dialog is a caption and a
// table of controls (edit fields, buttons, check boxes, a list box with tab
// stops, an up-down control bound to an edit field); DoModal builds the
// controls, runs the initialisation handler, and then plays what the user
// does, taken from the process-wide DialogScript, until a handler ends the
// dialog. A user who has nothing more to do closes the dialog (Cancel).
// Handler errors are shown in a message box of the desktop model
// (installer/model/desktop.h) with the caption "Error"; the dialog stays open.
//
// Text is measured in a model of the dialog font: every character 6 pixels
// wide, and a dialog unit 6/4 pixels across (the font's average character
// width is four horizontal dialog units).
#pragma once

#include <deque>
#include <functional>
#include <locale>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cluster {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kBnClicked = 0;
inline constexpr int kLbnSelChange = 1;
inline constexpr int kEnSetFocus = 0x100;

enum class ControlKind { kStatic, kEdit, kNumberEdit, kButton, kCheckBox, kListBox, kUpDown };

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char16_t* text;
  bool disabled = false;
  int buddy = 0;  // an up-down control's edit field
};

// What a dialog looks like now, for the user's eyes (and the tests').
class DialogView {
 public:
  struct Control {
    ControlKind kind = ControlKind::kStatic;
    std::u16string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::u16string> rows;  // list box
    std::vector<int> tabStops;         // list box
    int selection = -1;                // list box
    int low = 0, high = 100;           // up-down range
    int buddy = 0;
  };

  const std::u16string& Caption() const { return caption_; }
  int Focus() const { return focus_; }
  const Control& Get(int id) const { return controls_.at(id); }
  const std::u16string& Text(int id) const { return Get(id).text; }
  bool Enabled(int id) const { return Get(id).enabled; }
  bool Checked(int id) const { return Get(id).checked; }

 protected:
  std::u16string caption_;
  std::map<int, Control> controls_;
  int focus_ = 0;
};

// One thing the user does in the open dialog.
struct UserAction {
  enum Kind { kType, kClick, kSelect, kFocus, kSpin, kLook };
  Kind kind;
  int control = 0;
  std::u16string text;                          // kType
  int value = 0;                                // kSelect: the row; kSpin: the arrow clicks (+ up, - down)
  std::function<void(const DialogView&)> look;  // kLook
};

class DialogScript {
 public:
  static DialogScript& Instance();
  void Reset() { *this = DialogScript(); }

  void Type(int control, std::u16string text) { actions_.push_back({UserAction::kType, control, std::move(text), 0, {}}); }
  void Click(int control) { actions_.push_back({UserAction::kClick, control, {}, 0, {}}); }
  void Select(int control, int row) { actions_.push_back({UserAction::kSelect, control, {}, row, {}}); }
  void Focus(int control) { actions_.push_back({UserAction::kFocus, control, {}, 0, {}}); }
  void Spin(int control, int clicks) { actions_.push_back({UserAction::kSpin, control, {}, clicks, {}}); }
  void Look(std::function<void(const DialogView&)> look) {
    actions_.push_back({UserAction::kLook, 0, {}, 0, std::move(look)});
  }
  // The next dialog cannot be created.
  void FailNextCreation() { failNext_ = true; }

  bool TakeCreationFailure() { return std::exchange(failNext_, false); }
  bool Next(UserAction& action);

 private:
  std::deque<UserAction> actions_;
  bool failNext_ = false;
};

class DialogImpl : public DialogView {
 public:
  DialogImpl(std::u16string caption, std::vector<ControlTemplate> controls, std::locale locale);
  virtual ~DialogImpl() = default;
  DialogImpl(const DialogImpl&) = delete;
  DialogImpl& operator=(const DialogImpl&) = delete;

  // Shows the dialog over the owner window; the value given to EndDialog,
  // or -1 when the dialog cannot be created.
  int DoModal(int owner);

 protected:
  virtual void OnInitDialog() = 0;
  // A command of a control; false when the dialog does not handle it.
  virtual bool OnCommand(int id, int notification) = 0;

  void EndDialog(int result) {
    result_ = result;
    ended_ = true;
  }
  int Owner() const { return owner_; }
  const std::locale& Locale() const { return locale_; }

  // The control's text, with trim without white space at both ends.
  std::u16string GetControlText(int id, bool trim) const;
  // The untrimmed text as a decimal number; MSIError E_INVALIDARG "Not a
  // valid integer".
  long GetControlInt(int id) const;
  void SetControlText(int id, const std::u16string& text);
  void SetControlNumber(int id, long number);
  void EnableControl(int id, bool enabled);
  void SetCheck(int id, bool checked);
  // Moves the focus to the control (an edit field is told so).
  void NextDlgCtl(int id);

  void ResetList(int id);
  void SetTabStops(int id, const std::vector<int>& tabStops);
  void AddRow(int id, const std::u16string& row);
  // The selected row; PAL::WindowsError when none is selected.
  int GetSelection(int id) const;
  void SetSelection(int id, int row);
  void SetRange(int id, int low, int high);

  // Text width in pixels of the dialog font; dialog units to pixels.
  int MeasureText(const std::u16string& text) const;
  int DialogUnitsToPixels(int units) const;

  // Runs a handler, showing its error in the error box.
  void Guarded(const std::function<void()>& handler);

 private:
  Control& Find(int id);
  const Control& Find(int id) const;
  void Perform(const UserAction& action);

  std::locale locale_;
  int owner_ = 0;
  int result_ = 0;
  bool ended_ = false;
  std::vector<ControlTemplate> template_;
};

}  // namespace cluster
