// Settings files: sectioned text files of key=value lines.
//
//   ; a comment line
//   [section]
//   key=value
//
// Section and key names match without regard to the case of ASCII letters,
// and the blanks around a name or a value are not part of it. When a name
// occurs more than once, the first occurrence wins, for sections and for
// keys within a section. Lines starting with ";" are comments: reads skip
// them and writes keep them.
//
// Every operation opens the file, does its one read or write and closes it
// again; nothing is cached, so there is never anything left to flush.
//
// Lines end in "\n", "\r\n" or a lone "\r". Files are read as UTF-8 (a
// UTF-8 byte-order mark is skipped) or, when they start with its byte-order
// mark, as UTF-16LE. A write keeps the file's encoding, its line ends and
// every line it does not change; new files are UTF-8 without byte-order
// mark, with "\n" line ends.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A write that could not be carried out. The message is "Unable to write
// to " followed by the file name; ErrorCode() is the system's error number
// that says why (EINVAL for a write that would not read back as written).
class EIniFileException : public std::runtime_error {
public:
    EIniFileException(const std::string& aText, int aErrorCode) : std::runtime_error(aText), errorCode_(aErrorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

class SettingsFile {
public:
    // Longest value, in characters, that ReadString returns; longer values
    // are cut to their first kMaxValueLength characters.
    static constexpr std::size_t kMaxValueLength = 2047;

    // With strict, a file that is there but cannot be read (an I/O error,
    // no permission) throws EInOutError ("Cannot read ...") on every read
    // instead of reading as a missing one: for a caller to whom "missing"
    // means something.
    explicit SettingsFile(std::string fileName, bool strict = false);

    const std::string& FileName() const { return fileName_; }

    // The value of the first entry with that key in the first section with
    // that name, or defaultValue when the file, the section or the key does
    // not exist. Unless strict, never fails: an unreadable file counts as a
    // missing one.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

    // Sets the value of the key's first entry in place, or appends the entry
    // at the end of the section, or appends the section with the entry at
    // the end of the file, creating the file when needed (its folder must
    // exist). The file is replaced as a whole, so a failed write leaves the
    // old file intact. Throws EIniFileException when the file cannot be
    // written, and also, without touching the file, when the section, key
    // or value would not read back as written: a line break or a NUL in any
    // of them, a key containing "=" or starting with "[" or ";", a value
    // with blanks at its start or end or longer than kMaxValueLength.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    // Whether the file has a section of that name, even an empty one.
    bool HasSection(const std::string& section) const;

    // The key names of the first section with that name, in file order and
    // as written, repeated keys included; empty when there is no section.
    std::vector<std::string> ReadSectionKeys(const std::string& section) const;

    // Clears lines and fills it with one "key=value" line per key of the
    // section, in file order. Each value is looked up by its key, so a key
    // that repeats an earlier one (letter case aside) shows the earlier
    // entry's value.
    void ReadSectionValues(const std::string& section, std::vector<std::string>& lines) const;

private:
    [[noreturn]] void ThrowUnableToWrite(int error) const;

    std::string fileName_;
    bool strict_ = false;
};

}  // namespace platform
