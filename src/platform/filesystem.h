// File-system services of the operating system, as the exception log and the
// profile need them. Paths are narrow text in the platform's own form: '/'-separated on
// POSIX, '\'-separated with drive letters on Windows. No operation throws;
// failures come back as false or null.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tessic::platform {

// The separator between folder names in a path ('/' on POSIX, '\' on Windows).
char path_separator() noexcept;

// True when a path prefix names only a drive ("C:" on Windows; never on POSIX),
// which the directory walk must not try to create.
bool is_drive_prefix(const std::string& prefix) noexcept;

// The longest path the platform's narrow file calls accept, in characters
// without the terminating zero (259 on Windows; no limit on POSIX). A longer
// path is never shortened: the caller gives up instead.
std::size_t max_path_length() noexcept;

// The full file name of the process's executable (not of this library).
// False, with `path` cleared, when it cannot be read or does not fit
// max_path_length().
bool executable_path(std::string& path) noexcept;

// True when `path` names an existing directory.
bool is_directory(const std::string& path) noexcept;

// Who may enter a folder the library creates: anyone the system's defaults
// allow, or the owner alone (POSIX; Windows folders take their parent's rights).
enum class folder_access { standard, owner_only };

// Creates one directory; true on success.
bool create_directory(const std::string& path, folder_access access = folder_access::standard) noexcept;

// The one routine that creates folders: every missing directory along path,
// from the first separator to the last; the text after the last separator is
// a file name and is left alone. Skips an empty prefix and a drive ("C:").
// Stops at the first directory that cannot be created. Reports nothing.
void ensure_directories(const std::string& path, folder_access access = folder_access::standard) noexcept;

// Opens a text file for appending, creating it when missing, without denying
// other readers or writers. Line ends written as '\n' are stored in the
// platform's text form (CR LF on Windows). Null on failure; close with fclose.
std::FILE* open_shared_append(const std::string& path) noexcept;

}  // namespace tessic::platform
