#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "Base/Support/FileDescriptor.hpp"
#include "Base/Support/FileProblems.hpp"
#include "Base/Support/PrivateFile.hpp"

namespace vemora {

// A folder of ours that cannot be used, with one line for the user as its
// description: "the state folder /x belongs to another user (uid 65534) and is
// not used". Its path is what the line is about: the folder, a folder above it
// or a file in it.
class PrivateFolderError : public PrivateFileError {
 public:
  using PrivateFileError::PrivateFileError;
};

// The folders that hold the host's secrets and trust (its state, its settings,
// its identity, the analytics queue): this user's alone, wherever they lie.
// Whoever can write such a folder, or a folder above it, can plant a trusted
// phone or swap a file the host reads.
namespace PrivateFolder {

// What a folder holds, as make() looks at it.
enum class Contents {
  // Files we read: each is held to the rule of our files.
  ours,
  // Files other programs keep there too (the autostart folder): the one file
  // we keep there is read and written through the folder's descriptor, and the
  // others are theirs to judge. The folder keeps its mode when no one else
  // can write it.
  shared,
};

// Makes `folder` (mode 0700, as are the missing folders above it, whatever the
// umask) or takes the one that is there, and returns it open. Refused, each with
// a PrivateFolderError whose description is one line naming what is wrong and,
// where the user can, how to mend it:
// - a folder above it that a user other than us or root owns or can write
//   without the sticky bit (/tmp's is fine; a group that is ours alone is not
//   others), or a link of another user on the way: that user could put another
//   folder in its place after our look ("Run chmod go-w /home/u.");
// - a folder of another user, also for root, which could write it but must
//   not trust it; a symbolic link at `folder` is followed only when it is ours;
// - a folder shared on purpose (sticky, as /tmp is), or one that stays writable
//   by others after it was set to 0700 (a file system that keeps no modes);
// - with Contents::ours, a folder that holds, itself or in a folder of ours
//   inside it (down to two levels below it, which is as deep as we make
//   folders), a file or folder of a user other than us or root, or a file that
//   breaks the rule of our files (PrivateFile: one name, not writable by
//   others; a file named as one of `kinds` is held to its kind and refused with
//   its advice): setting the folder to 0700 does not make what others put or
//   wrote in it while it was open ours. Nothing is removed.
// Our own folder at another mode is set to 0700 and taken; with
// Contents::shared, only when others could write it: one that only we can
// write is taken at the mode the user gave it. `role` names the folder in the
// error ("state folder").
FileDescriptor make(const std::filesystem::path& folder, std::string_view role,
                    std::span<const PrivateFile::Kind> kinds = {}, Contents contents = Contents::ours);

// The folder as make() takes it, for a folder that is read where it exists but
// need not be made: none when it is not there. The folders above it are
// checked either way, so that no one else can make it later.
std::optional<FileDescriptor> openIfPresent(const std::filesystem::path& folder, std::string_view role,
                                            std::span<const PrivateFile::Kind> kinds = {},
                                            Contents contents = Contents::ours);

// Every problem for which make() or openIfPresent() would refuse `folder`, each
// added to `found` as the line they would throw, about the path it names;
// nothing is made or changed (our own folder at a looser mode is no problem:
// it is set to 0700 when it is taken; nor is one that cannot be opened, which
// make() and openIfPresent() report as they meet it). So one launch names
// every refusal at once.
void check(const std::filesystem::path& folder, std::string_view role, std::span<const PrivateFile::Kind> kinds,
           FileProblems& found);

// Removes the folder `name` in the open folder `parent` (PrivateFolder checked
// it) with everything in it, each entry through the descriptor of the folder
// that holds it: no link is followed, a link is removed itself, so nothing
// outside is reached whatever was put inside. Nothing to do when it is missing.
// Throws std::filesystem::filesystem_error naming `named`, its path, when
// something cannot be removed or `name` is not a folder.
void removeFolderIn(int parent, const std::filesystem::path& named);

// Makes `folder` and the folders above it that are missing, each mode 0700
// whatever the umask (~/.config, ~/.local/share, ~/.config/autostart): no
// folder of ours is ever made writable by others. Throws
// std::filesystem::filesystem_error.
void makeMissing(const std::filesystem::path& folder);

}  // namespace PrivateFolder

}  // namespace vemora
