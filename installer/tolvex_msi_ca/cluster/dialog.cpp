/*
 * Plays a modal dialog without a screen: DoModal builds the controls from the templates, then
 * takes user actions from the DialogScript and passes them to Perform, which changes the controls
 * and calls the derived dialog's OnCommand. The script is one queue for the whole process, so a
 * dialog opened by a handler consumes the actions that follow, and the outer dialog goes on with
 * what is left. Handlers run inside Guarded, which turns exceptions into error boxes, and a dialog
 * closes when one of them calls EndDialog.
 */
#include "installer/tolvex_msi_ca/cluster/dialog.h"

#include <algorithm>
#include <new>
#include <sstream>

#include "installer/atl_utils/metabase.h"
#include "installer/model/com.h"
#include "installer/model/desktop.h"
#include "installer/msiu/msi_error.h"
#include "installer/pal/exception.h"
#include "installer/pal/windows_error.h"
#include "installer/pal/string.h"

namespace cluster {

namespace {

constexpr unsigned kMbOkIconError = 0x10;
constexpr int kCharWidth = 6;
constexpr int kErrorInvalidWindowHandle = 1400;

void ShowErrorBox(const std::u16string& text) {
  installer_model::Desktop::Instance().ShowMessageBox(text, u"Error", kMbOkIconError);
}

std::u16string ComText(PAL::HRESULT code) { return atlutils::GetComErrorText(installer_model::ComError(code)); }

}  // namespace

DialogScript& DialogScript::Instance() {
  static DialogScript script;
  return script;
}

bool DialogScript::Next(UserAction& action) {
  if (actions_.empty()) return false;
  action = std::move(actions_.front());
  actions_.pop_front();
  return true;
}

// caption_ belongs to the base class, so it is assigned in the body and not in the initialiser
// list.
DialogImpl::DialogImpl(std::u16string caption, std::vector<ControlTemplate> controls, std::locale locale)
    : locale_(std::move(locale)), template_(std::move(controls)) {
  caption_ = std::move(caption);
}

int DialogImpl::DoModal(int owner) {
  if (DialogScript::Instance().TakeCreationFailure()) return -1;
  owner_ = owner;
  // Rebuilding from the templates gives each run fresh controls; texts and ticks of an earlier run
  // do not survive.
  controls_.clear();
  for (const ControlTemplate& t : template_) {
    Control control;
    control.kind = t.kind;
    control.text = t.text ? t.text : u"";
    control.enabled = !t.disabled;
    control.buddy = t.buddy;
    // The map holds one control per id. The static texts share the id -1, so just the last of them
    // is kept.
    controls_[t.id] = control;
  }
  // Cleared before OnInitDialog, so that a handler ending the dialog there is not overridden and
  // the loop below is skipped.
  ended_ = false;
  Guarded([this] { OnInitDialog(); });
  UserAction action;
  while (!ended_ && DialogScript::Instance().Next(action)) Perform(action);
  // A user with nothing more to do closes the dialog.
  if (!ended_) Guarded([this] { OnCommand(kIdCancel, kBnClicked); });
  // If the Cancel handler failed or did not call EndDialog, the caller still gets kIdCancel.
  return ended_ ? result_ : kIdCancel;
}

void DialogImpl::Perform(const UserAction& action) {
  // Handled before Find, because a look carries control 0, which need not exist.
  if (action.kind == UserAction::kLook) {
    action.look(*this);
    return;
  }
  // This lookup is outside Guarded: an action on an unknown id throws out of DoModal instead of
  // showing an error box.
  Control& control = Find(action.control);
  if (!control.enabled) return;  // a disabled control takes no input
  switch (action.kind) {
    case UserAction::kType:
      control.text.clear();
      // Typing replaces the whole text, and a number field drops all but digits: "-5" becomes "5".
      for (char16_t c : action.text)
        if (control.kind != ControlKind::kNumberEdit || (c >= u'0' && c <= u'9')) control.text += c;
      break;
    case UserAction::kClick:
      // Toggled before the handler runs, so Checked() inside OnCommand gives the new state.
      if (control.kind == ControlKind::kCheckBox) control.checked = !control.checked;
      focus_ = action.control;
      Guarded([&] { OnCommand(action.control, kBnClicked); });
      break;
    case UserAction::kSelect:
      // A row outside the list leaves the selection as it was, but the handler is still told.
      if (action.value >= 0 && action.value < static_cast<int>(control.rows.size())) control.selection = action.value;
      Guarded([&] { OnCommand(action.control, kLbnSelChange); });
      break;
    case UserAction::kFocus:
      NextDlgCtl(action.control);
      break;
    case UserAction::kSpin: {
      Control& buddy = Find(control.buddy);
      long value = 0;
      try {
        value = PAL::FromString<long>(buddy.text, 10, locale_);
      } catch (const PAL::StrCvtError&) {
        // Text that does not convert counts as the lower limit. With a range of 1 to 128, one
        // click up then gives 2, while "127" and three clicks up give 130, clamped to 128.
        value = control.low;
      }
      value = std::max<long>(control.low, std::min<long>(control.high, value + action.value));
      buddy.text = PAL::ToString<int>(static_cast<int>(value), std::locale::classic());
      break;
    }
    case UserAction::kLook: break;
  }
}

DialogView::Control& DialogImpl::Find(int id) {
  const auto found = controls_.find(id);
  if (found == controls_.end()) throw PAL::WindowsError(kErrorInvalidWindowHandle, __LINE__, "dialog");
  return found->second;
}

// The cast is sound because the other overload changes nothing and its result is handed out as
// const again.
const DialogView::Control& DialogImpl::Find(int id) const { return const_cast<DialogImpl*>(this)->Find(id); }

std::u16string DialogImpl::GetControlText(int id, bool trim) const {
  const std::u16string& text = Find(id).text;
  return trim ? PAL::Trim(text) : text;
}

long DialogImpl::GetControlInt(int id) const {
  try {
    return PAL::FromString<long>(GetControlText(id, false), 10, locale_);
  } catch (const PAL::StrCvtError&) {
    throw msiu::MSIError(PAL::kE_INVALIDARG, u"Not a valid integer");
  }
}

void DialogImpl::SetControlText(int id, const std::u16string& text) { Find(id).text = text; }

// Writes with the same locale that GetControlInt reads with, so a number put into a field can be
// read back even if the locale groups digits.
void DialogImpl::SetControlNumber(int id, long number) {
  std::wostringstream out;
  out.imbue(locale_);
  out << number;
  const std::wstring text = out.str();
  SetControlText(id, std::u16string(text.begin(), text.end()));
}

void DialogImpl::EnableControl(int id, bool enabled) { Find(id).enabled = enabled; }
// Neither SetCheck nor EnableControl calls OnCommand; a handler that ticks a box has to enable the
// dependent field itself.
void DialogImpl::SetCheck(int id, bool checked) { Find(id).checked = checked; }

// An error in the focus handler is shown here and does not reach the caller, which carries on
// after the call.
void DialogImpl::NextDlgCtl(int id) {
  const Control& control = Find(id);
  focus_ = id;
  if (control.kind == ControlKind::kEdit || control.kind == ControlKind::kNumberEdit)
    Guarded([&] { OnCommand(id, kEnSetFocus); });
}

void DialogImpl::ResetList(int id) {
  Control& list = Find(id);
  list.rows.clear();
  list.selection = -1;
}

void DialogImpl::SetTabStops(int id, const std::vector<int>& tabStops) { Find(id).tabStops = tabStops; }
void DialogImpl::AddRow(int id, const std::u16string& row) { Find(id).rows.push_back(row); }

// Throws instead of returning -1, since callers use the result directly as a vector index.
int DialogImpl::GetSelection(int id) const {
  const int selection = Find(id).selection;
  if (selection < 0) throw msiu::MSIError(PAL::kE_FAIL, ComText(PAL::kE_FAIL));
  return selection;
}

void DialogImpl::SetSelection(int id, int row) {
  Control& list = Find(id);
  list.selection = row >= 0 && row < static_cast<int>(list.rows.size()) ? row : -1;
}

void DialogImpl::SetRange(int id, int low, int high) {
  Find(id).low = low;
  Find(id).high = high;
}

int DialogImpl::MeasureText(const std::u16string& text) const { return static_cast<int>(text.size()) * kCharWidth; }
// Multiplying before dividing loses less: 5 units give 30 / 4 = 7 pixels.
int DialogImpl::DialogUnitsToPixels(int units) const { return units * kCharWidth / 4; }

// Returns normally after an error, so the caller cannot tell that the handler failed. Clauses are
// tried from top to bottom, which is why the catch-all has to stay last.
void DialogImpl::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const msiu::MSIError& error) {
    ShowErrorBox(error.GetMessage());
  } catch (const PAL::WindowsError& error) {
    ShowErrorBox(ComText(PAL::HResultFromWin32(error.GetCode())));
  } catch (const PAL::Exception& error) {
    ShowErrorBox(error.GetMessage());
  } catch (const installer_model::AtlException& error) {
    ShowErrorBox(ComText(error.Code()));
  } catch (const installer_model::ComError& error) {
    ShowErrorBox(atlutils::GetComErrorText(error));
  } catch (const std::bad_alloc&) {
    ShowErrorBox(ComText(PAL::kE_OUTOFMEMORY));
  } catch (...) {
    ShowErrorBox(u"Unhandled exception");
  }
}

}  // namespace cluster
