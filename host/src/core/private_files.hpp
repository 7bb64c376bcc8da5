// The program's own folders hold the books, the bank details and the keys:
// they are open to the user alone. Its folders are made 0700 and its files
// 0600 from the moment each exists, whatever the user's umask, and a folder
// of an older installation that is open to others is narrowed at the start.
// Files the user saves where they choose keep the user's umask, unless they
// hold the books or a key (a backup, a key backup).
#pragma once

#include <sys/types.h>

#include <string>

namespace tarnel {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;
// What a file or folder saved for the user is created with; the umask
// takes its part away.
inline constexpr mode_t kUserFileMode = 0666;
inline constexpr mode_t kUserFolderMode = 0777;

// Makes the absolute `folder` and every missing folder on its way, each new
// one 0700 (as the base-directory rules ask for the folders under the
// home); folders that are there already keep their modes. False, with the
// reason in `error`, when one cannot be made or a file is in the way.
bool make_private_folders(const std::string& folder, std::string& error);

// Takes the group's and the others' rights away from `folder` and from
// everything in it, subfolders and their files; links are left as they are
// and not followed, so nothing outside the folder changes. A folder that is
// not there is nothing to do. Returns how many entries it narrowed.
int narrow_to_owner(const std::string& folder);

// True when the absolute, normalised `path` is `folder` or lies in it.
bool is_inside_folder(const std::string& path, const std::string& folder);

}  // namespace tarnel
