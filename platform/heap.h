// The heap of a short-lived program that builds large records in memory.
//
// The first touch of each fresh 4 KiB page of memory costs a page fault. On
// a virtual machine whose faults go through the hypervisor that is tens of
// microseconds, and a run that fills some 50 MiB of heap spends a good part
// of its time there. Backed by transparent huge pages the same heap takes
// one fault per 2 MiB.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Whether the text of /sys/kernel/mm/transparent_hugepage/enabled (the
// chosen mode in brackets, as "always [madvise] never") lets a program ask
// for huge pages: the mode is "always" or "madvise".
bool huge_pages_on_request(std::string_view enabled_text);

// Lets the main heap (the C library's heap of the program's first thread)
// be backed by transparent huge pages where the system offers them on
// request: the heap grows by at least `reserve` bytes at a time, its first
// such stretch is marked for huge pages, blocks below 32 MiB come from the
// heap instead of mappings of their own (so that they are reused once
// freed), and freed memory goes back to the system only beyond twice
// `reserve`. Returns whether a stretch was marked; false leaves the heap's
// pages as they were (no huge pages offered, the heap could not grow, or
// another allocator is in use, as under a sanitizer). Call once, early in
// main, before other threads start.
bool use_huge_page_heap(std::size_t reserve);

}  // namespace platform
