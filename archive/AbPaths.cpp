/*
 * Helpers for names and paths in two styles: backslash-and-colon paths as archives store them,
 * split by FolderEnd, and "/" paths on disk, built by ConfinedRelativePath, JoinPath and
 * ParentFolder. Mask matching folds ASCII case and then compares code points, so "?" covers a
 * whole UTF-8 character. The remaining helpers convert on their own: a progress percentage, a
 * folder chain made on demand, and a DOS date and time to Unix time.
 */
#include "archive/AbPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileUtils.h"
#include "platform/Utf8.h"

namespace archive {

namespace {

std::string ReplaceAll(std::string_view aText, char aFrom, char aTo) {
    std::string result(aText);
    std::replace(result.begin(), result.end(), aFrom, aTo);
    return result;
}

std::size_t FolderEnd(std::string_view aPath) {
    // Both "\" and ":" end the folder part, so "C:name" splits into "C:" and "name"; a path with
    // neither is all file part.
    const std::size_t last = aPath.find_last_of("\\:");
    return last == std::string_view::npos ? 0 : last + 1;
}

std::string AsciiUpper(std::string_view aText) {
    std::string result(aText);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Code points, so that "?" stands for one character and not one byte. A
// byte that starts no UTF-8 sequence gets a value of its own above the
// Unicode range, so that two different stray bytes never compare equal.
std::u32string CodePoints(std::string_view aText) {
    std::u32string result;
    result.reserve(aText.size());
    for (std::size_t pos = 0; pos < aText.size();) {
        const platform::Utf8Char ch = platform::DecodeUtf8Char(aText, pos);
        // A real U+FFFD in the text is three bytes long, so it is never taken for a stray byte.
        const bool stray = ch.code == 0xFFFD && ch.length == 1;
        result.push_back(stray ? 0x110000 + static_cast<unsigned char>(aText[pos]) : ch.code);
        pos += ch.length;
    }
    return result;
}

}  // namespace

std::string ToBackslashes(std::string_view aPath) { return ReplaceAll(aPath, '/', '\\'); }
std::string ToForwardSlashes(std::string_view aPath) { return ReplaceAll(aPath, '\\', '/'); }

std::string_view FolderPart(std::string_view aPath) { return aPath.substr(0, FolderEnd(aPath)); }
std::string_view FilePart(std::string_view aPath) { return aPath.substr(FolderEnd(aPath)); }

void SplitFileSpec(std::string_view aPath, std::string& aDrive, std::string& aFolder, std::string& aFile) {
    const std::string path = ToBackslashes(aPath);
    aFile = std::string(FilePart(path));
    aFolder = std::string(FolderPart(path));
    aDrive.clear();
    // A double backslash anywhere in the folder part is taken as a UNC path.
    if (aFolder.find("\\\\") != std::string::npos) {
        // '\\server\share\dir\': the drive part ends before the fourth "\".
        std::size_t pos = std::string::npos;
        for (int seen = 0; seen < 4; ++seen) {
            pos = aFolder.find('\\', pos == std::string::npos ? 0 : pos + 1);
            if (pos == std::string::npos)
                break;
        }
        // With fewer than four backslashes, as in the folder "\\srv\" of "\\srv\f", the whole
        // folder part is the drive.
        if (pos == std::string::npos) {
            aDrive = aFolder;
            aFolder.clear();
        } else {
            aDrive = aFolder.substr(0, pos);
            aFolder.erase(0, pos + 1);
        }
    } else if (const std::size_t colon = aFolder.find(':'); colon != std::string::npos) {
        // For "C:\dir\" the drive is "C:" and the folder is "dir\" once the leading backslash is
        // dropped.
        aDrive = aFolder.substr(0, colon + 1);
        aFolder.erase(0, colon + 1);
        if (!aFolder.empty() && aFolder.front() == '\\')
            aFolder.erase(0, 1);
    }
}

bool WildcardMatch(std::string_view aText, std::string_view aPattern) {
    // An empty text matches only an empty pattern, not even "*".
    if (aText.empty())
        return aPattern.empty();
    // These two masks match at once without decoding, so "*.*" also matches a name without a dot.
    if (aPattern == "*" || aPattern == "*.*")
        return true;
    const std::u32string text = CodePoints(aText);
    const std::u32string pattern = CodePoints(aPattern);
    // Greedy matching that remembers the last "*": when the rest fails, that
    // star takes one more character and matching resumes. This visits each
    // (text, pattern) pair a bounded number of times, unlike trying every
    // split recursively, which explodes on patterns with many stars.
    std::size_t i = 0, j = 0, star = std::u32string::npos, mark = 0;
    while (i < text.size()) {
        if (j < pattern.size() && (pattern[j] == U'?' || pattern[j] == text[i])) {
            ++i;
            ++j;
        } else if (j < pattern.size() && pattern[j] == U'*') {
            star = j++;
            mark = i;
        } else if (star != std::u32string::npos) {
            // Example: text "abc" with pattern "*c": the star takes "a", then "ab", and then "c"
            // matches the last character.
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "ab*" matches "ab".
    while (j < pattern.size() && pattern[j] == U'*')
        ++j;
    return j == pattern.size();
}

bool NameFitsMask(std::string_view aName, std::string_view aMask) {
    // Only ASCII letters are folded, so other letters must match case exactly.
    const std::string name = AsciiUpper(aName);
    const std::string mask = AsciiUpper(aMask);
    const std::string_view maskFolder = FolderPart(mask);
    // A mask without a folder part matches a name in any folder.
    if (!maskFolder.empty() && !WildcardMatch(FolderPart(name), maskFolder))
        return false;
    return WildcardMatch(FilePart(name), FilePart(mask));
}

bool PathFitsMask(std::string_view aPath, bool aIsDirectory, std::string_view aMask) {
    std::string path = AsciiUpper(ToForwardSlashes(aPath));
    if (aIsDirectory && !path.empty() && path.back() != '/')
        path += '/';
    return WildcardMatch(path, AsciiUpper(ToForwardSlashes(aMask)));
}

std::uint8_t PercentOf(std::int64_t aTotal, std::int64_t aDone) {
    if (aTotal <= 0)
        return 0;
    // Example: a total of 3 with 2 done gives 66, because the division truncates; 100 comes only
    // once done reaches the total.
    if (aDone >= aTotal)
        return 100;
    if (aDone <= 0)
        return 0;
    // A 128-bit product, so that sizes near the 64-bit limit do not overflow.
    return static_cast<std::uint8_t>(static_cast<__int128>(aDone) * 100 / aTotal);
}

std::string_view TakePathPart(std::string_view& aRest, std::string_view aSeparators) {
    const std::size_t end = aRest.find_first_of(aSeparators);
    const std::string_view part = aRest.substr(0, end);
    // "a//b" yields "a", then an empty part, then "b"; with no separator left, the whole rest is
    // the part.
    aRest = end == std::string_view::npos ? std::string_view() : aRest.substr(end + 1);
    return part;
}

bool ConfinedRelativePath(std::string_view aStoredName, std::string& aPath) {
    aPath.clear();
    // A NUL would cut the name short at the file system, so such a name is refused.
    if (aStoredName.find('\0') != std::string_view::npos)
        return false;
    std::string_view rest = aStoredName;
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A drive letter is dropped and empty parts are skipped, so both "C:\x\y" and "/x/y" become
    // "x/y".
    if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':')
        rest.remove_prefix(2);
    while (!rest.empty()) {
        const std::string_view part = TakePathPart(rest, "/\\");
        if (part.empty() || part == ".")
            continue;
        // Any ".." refuses the whole name, even one that would stay inside, such as "a/../b".
        if (part == "..")
            return false;
        if (!aPath.empty())
            aPath += '/';
        aPath += part;
    }
    return true;
}

std::string JoinPath(const std::string& aFolder, const std::string& aName) {
    if (aFolder.empty())
        return aName;
    if (aFolder.back() == '/')
        return aFolder + aName;
    return aFolder + "/" + aName;
}

std::string ParentFolder(const std::string& aPath) {
    const std::size_t slash = aPath.rfind('/');
    if (slash == std::string::npos)
        return "";
    // For "/x" the parent is "/"; for a name without a "/" it is "" (no folder).
    return slash == 0 ? "/" : aPath.substr(0, slash);
}

void CreateFolderChain(const std::string& aPath) {
    // Mostly the folder above exists: then one call makes the folder.
    if (aPath.empty() || ::mkdir(aPath.c_str(), 0777) == 0 || platform::DirectoryExists(aPath))
        return;
    // Every prefix that ends before a "/", then the whole path; the root
    // itself is never created.
    for (std::size_t slash = aPath.find('/', 1); slash != std::string::npos; slash = aPath.find('/', slash + 1)) {
        const std::string prefix = aPath.substr(0, slash);
        // For "/a/b/c" this makes "/a" and "/a/b" where they are missing, and the last call then
        // makes "/a/b/c".
        if (!prefix.empty() && !platform::DirectoryExists(prefix))
            platform::CreateFolder(prefix);
    }
    platform::CreateFolder(aPath);
}

bool DosDateTimeToUnix(std::uint16_t aDate, std::uint16_t aTime, std::int64_t& aUnixTime) {
    // The date packs the year since 1980 into bits 9 to 15, the month into bits 5 to 8 and the day
    // into bits 0 to 4. The time packs hours into bits 11 to 15, minutes into bits 5 to 10 and
    // two-second units into bits 0 to 4.
    const int year = (aDate >> 9) + 1980, month = (aDate >> 5) & 15, day = aDate & 31;
    const int hour = aTime >> 11, minute = (aTime >> 5) & 63, second = (aTime & 31) * 2;
    // A zero month or day, as in an all-zero field, is refused, and so are 60 or 62 seconds; here
    // the day is only checked to be nonzero.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    return platform::UnixTimeFromLocal(year, month, day, hour, minute, second, aUnixTime);
}

}  // namespace archive
