// Files a machine description names (NVM images, an SMBIOS table, the description itself): where they
// may lie and how they are read.
//
// A description names its files relative to its own folder and they stay inside it: an absolute path
// or a ".." is refused, and so is a symbolic link that leads out of the folder (links inside it are
// followed, so a write-back replaces the file the link names, never the link). Only regular files
// are read; a folder, a device, a FIFO or a socket is refused before anything is read from it, and a
// read never takes more than the most the key allows, so that nothing a description names can make a
// load hang or take all memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hwasim {

// The operating system's text for an error number ("Permission denied").
std::string OsReason(int error);

enum class FileProblem : std::uint8_t {
    None,
    Missing,    // no such file (its folder exists or not)
    NotRegular, // a folder, a device, a FIFO or a socket
    TooLarge,   // more bytes than the caller takes
    Unreadable, // the system refused to open or read it (permissions, I/O error)
};

// Reads a regular file whole, if it holds at most `maxBytes`. On failure *error says what is wrong,
// to follow "<path>: " ("Permission denied", "a directory", "holds 70000 bytes, more than the 65535
// it may have"), and *problem which kind of failure it was. The file is read into the room *bytes
// already has (a recycled image buffer); a failure after the file was opened leaves *bytes empty.
bool ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                     std::vector<std::uint8_t>* bytes, std::string* error, FileProblem* problem = nullptr);

// A file named by a description, resolved against the description's folder.
struct MachineFile {
    std::filesystem::path path;     // where it is: links followed, "." and ".." folded away
    std::filesystem::path relative; // the same, relative to the (resolved) machine folder
    bool exists = false;            // false: a new file there would be made (its folder exists)
};

// Resolves `text` as a file inside `baseDir` (the current folder when empty). `mustExist`: a missing
// file is refused too. False with *why (the part after "bad value for '<key>': ") when the name is
// empty, absolute, holds "..", ends in a separator, leads out of the folder through a link, names
// something that is not a regular file, or (for a missing file) names a folder that does not exist.
bool ResolveMachineFile(const std::filesystem::path& baseDir, std::string_view text, bool mustExist,
                        MachineFile* out, std::string* why);

// Whether `path` lies inside `base` once links are followed: the path itself when it exists, else
// the nearest folder above it that does (so that folders made for it are made inside too).
bool StaysInside(const std::filesystem::path& base, const std::filesystem::path& path);

} // namespace hwasim
