#pragma once

#include <string>

namespace tarvelo::render
{

/** File names as bytes, with the few questions the tool asks of them. */
std::string folderOf (const std::string& path);     // "." for a bare name
std::string fileNameOf (const std::string& path);
std::string withoutExtension (const std::string& name);
std::string extensionOf (const std::string& name);  // with its dot, or empty
std::string joinPath (const std::string& folder, const std::string& name);

bool isFolder (const std::string& path);
bool exists (const std::string& path);              // anything, a dangling link included

/** True when both names lead to the same file on disk: the same inode
    (through links, other spellings, hard links), or, for files that do not
    exist yet, the same resolved path. */
bool isSameFile (const std::string& a, const std::string& b);

/** A private temporary file in $TMPDIR (or /tmp) that no other process can
    open and that vanishes with the process, however it ends (O_TMPFILE; where
    the file system has none, a named one removed at once); -1 with errno set
    when none can be made. folder is set to where it was asked for; what
    names the fallback's name. */
int privateTemporaryFile (const std::string& what, std::string& folder);

/** Reads a whole file; false with error set when it cannot. */
bool readTextFile (const std::string& path, std::string& text, std::string& error);

} // namespace tarvelo::render
