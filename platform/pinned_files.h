// Files a run reads once: a path pinned before its first read is read whole
// the first time anything opens it (or what the first read found is kept:
// its bytes, or why it could not be read), and every later open in the
// process reads those same bytes, whatever the file holds by then. A
// search pins its definition files so that what it digests, sends and
// searches with are the bytes of one read, however long it runs.
#pragma once
// The store is kept by files.cpp, whose open_to_read and read_whole_file
// read a pinned path's bytes.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>


namespace platform {

// What a reader of a file finds, and whether a name is there (files.h).
struct file_access;
enum class path_presence;

// The most bytes a pinned file holds; a larger file reads as not readable.
inline constexpr std::size_t kMaxPinnedFileSize = std::size_t{1} << 30;

// Pins the path (as to_native_path gives it, its folders' "." and ".."
// resolved by name); a path pinned already keeps what it holds.
void pin_on_first_read(std::string_view path);
// Pins the path with the given bytes, in place of whatever it held.
void pin_bytes(std::string_view path, std::string bytes);
// Forgets every pinned path (a test's runs).
void forget_pinned_files();

// As open_to_read and read_whole_file (files.h), which read a pinned path's
// bytes: from the disk, whatever the run pinned.
file_access open_on_disk(std::string_view path, int& fd);
file_access read_whole_file_on_disk(std::string_view path, std::size_t maxSize, std::string& bytes);

// For a pinned path, what open_to_read gives: fd open on the bytes (-1 when
// the first read found none, with errno set as it was then); nullopt for a
// path that is not pinned.
std::optional<file_access> open_pinned(std::string_view path, int& fd);
// For a pinned path its bytes (empty when not readable); nullopt for a
// path that is not pinned.
std::optional<file_access> read_pinned(std::string_view path, std::string& bytes);
// For a pinned path, what presence_in_tree (files.h) said of it at its
// first read: present when that read found its bytes, absent when it found
// no file (nor a folder on the way), unknown otherwise; nullopt for a path
// that is not pinned. A file made after the first read stays absent.
std::optional<path_presence> pinned_presence_in_tree(std::string_view path);
// For a pinned path, a stream open for reading on its bytes (null, with
// errno set, when not readable); nullopt for a path that is not pinned or
// a mode that is not for reading alone.
std::optional<std::FILE*> open_pinned_stream(std::string_view path, const char* mode);

}  // namespace platform
