// Names, masks and output paths of the archive engine.
//
// Stored names come in two conventions: "/" (the zip standard) and "\"
// (written by some tools). Mask matching works in the backslash form, where
// the folder part of a name is everything up to and including its last "\"
// or ":" and the file part is the rest.
//
// Output paths on this host are "/"-separated. ConfinedRelativePath turns a
// stored name into a path that stays below the output folder whatever the
// archive says; it is the one place where hostile names are rejected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

std::string ToBackslashes(std::string_view aPath);
std::string ToForwardSlashes(std::string_view aPath);

// Folder part (up to and including the last "\" or ":") and file part.
std::string_view FolderPart(std::string_view aPath);
std::string_view FilePart(std::string_view aPath);

// Splits a backslash path into drive or server part ('C:', '\\server\share'),
// folder part and file part.
void SplitFileSpec(std::string_view aPath, std::string& aDrive, std::string& aFolder, std::string& aFile);

// Whole-text pattern match with "*" (any run, also empty) and "?" (exactly
// one character); characters are compared exactly. An empty text matches
// only an empty pattern, and the patterns "*" and "*.*" match every
// non-empty text.
bool WildcardMatch(std::string_view aText, std::string_view aPattern);

// Matches a backslash name against a backslash mask, ignoring the case of
// the ASCII letters: with a folder part in the mask, the name's folder part
// must match it too; without one, the name's folders are not looked at.
bool NameFitsMask(std::string_view aName, std::string_view aMask);

// Matches a whole stored path against a mask the way command-line unzip
// tools do: "*" and "?" match "/" as well, so 'docs/*' takes everything
// below docs/ and '*.txt' every .txt in any folder. Both "/" and "\" count
// as "/", the case of the ASCII letters is ignored, and a directory item is
// matched with its trailing "/" ('docs/*' takes the entry 'docs/' too).
bool PathFitsMask(std::string_view aPath, bool aIsDirectory, std::string_view aMask);

// 0 when Total is 0 or negative, 100 when Done reaches Total, otherwise
// Done * 100 / Total rounded down.
std::uint8_t PercentOf(std::int64_t aTotal, std::int64_t aDone);

// Removes the part of aRest before the first of aSeparators from its front,
// with that separator, and returns it; all of aRest when it has none.
std::string_view TakePathPart(std::string_view& aRest, std::string_view aSeparators);

// The relative "/" path below the output folder for a stored name: "\" and
// "/" both separate, a leading drive ("C:") and leading separators are
// dropped, empty and "." parts are dropped. False for a ".." part or a NUL
// character: such a name must not be written at all. The result may be
// empty (a name made only of separators and dots).
bool ConfinedRelativePath(std::string_view aStoredName, std::string& aPath);

// The path of a file or folder aName inside aFolder; an empty aFolder
// leaves aName relative to the current folder.
std::string JoinPath(const std::string& aFolder, const std::string& aName);

// The folder of a "/" path without trailing "/" ("" when it has none).
std::string ParentFolder(const std::string& aPath);

// Creates aPath and every missing folder above it. Throws the platform's
// EInOutError when a level cannot be created.
void CreateFolderChain(const std::string& aPath);

// MS-DOS date and time words as seconds since 1970, taken as local time.
// False when the words do not name a real date and time.
bool DosDateTimeToUnix(std::uint16_t aDate, std::uint16_t aTime, std::int64_t& aUnixTime);

}  // namespace archive
