// The texts of the cluster dialogs (the string table of tolvex_msi_ca), and
// their formatting with message inserts: "%1", "%2" (text) and "%1!d!",
// "%2!d!" (numbers).
#pragma once

#include <initializer_list>
#include <string>

#include "installer/pal/format.h"

namespace cluster {

// The entry's text; msiu::MSIError E_INVALIDARG for an entry the table lacks.
std::u16string LoadString(int entry);
// The entry formatted with the inserts.
std::u16string FormatString(int entry, std::initializer_list<PAL::FormatArg> inserts);

// Throws msiu::MSIError E_INVALIDARG with the formatted entry.
[[noreturn]] void ThrowString(int entry, std::initializer_list<PAL::FormatArg> inserts = {});

}  // namespace cluster
