#include "platform/SettingsFile.h"


#include "platform/FileContents.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

enum class TextEncoding { teUtf8, teUtf8Bom, teUtf16Le };

// One line of the file: its text and the line end that followed it ("\n",
// "\r\n", or "" for a last line without one).
struct Line {
    std::string text;
    std::string ending;
};

// The whole file as decoded text, split into lines.
struct Document {
    TextEncoding encoding = TextEncoding::teUtf8;
    std::vector<Line> lines;
};

struct Entry {
    std::string_view key;
    std::string_view value;
};

// Lines [header + 1, end) hold the section's entries.
struct SectionRange {
    std::size_t header;
    std::size_t end;
};

Document Parse(std::string_view bytes) {
    Document doc;
    std::string text;
    if (bytes.starts_with(kUtf16LeBom)) {
        doc.encoding = TextEncoding::teUtf16Le;
        text = Utf16LeToUtf8(bytes.substr(kUtf16LeBom.size()));
    } else if (bytes.starts_with(kUtf8Bom)) {
        doc.encoding = TextEncoding::teUtf8Bom;
        text = bytes.substr(kUtf8Bom.size());
    } else {
        text = bytes;
    }

    // Lines end in "\r\n", "\n" or a lone "\r".
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t textEnd = std::min(text.find_first_of("\r\n", start), text.size());
        std::size_t next = std::min(textEnd + 1, text.size());
        if (text.compare(textEnd, 2, "\r\n") == 0)
            ++next;
        doc.lines.push_back({text.substr(start, textEnd - start), text.substr(textEnd, next - textEnd)});
        start = next;
    }
    return doc;
}

std::string Serialize(const Document& doc) {
    std::string text;
    for (const Line& line : doc.lines)
        text += line.text + line.ending;
    switch (doc.encoding) {
    case TextEncoding::teUtf16Le:
        return std::string(kUtf16LeBom) + Utf8ToUtf16Le(text);
    case TextEncoding::teUtf8Bom:
        return std::string(kUtf8Bom) + text;
    case TextEncoding::teUtf8:
        break;
    }
    return text;
}

// New lines follow the file's own convention, taken from its first line end.
std::string NewLineOf(const Document& doc) {
    for (const Line& line : doc.lines) {
        if (!line.ending.empty())
            return line.ending;
    }
    return "\n";
}

// The section name when line is a section line ("[name]", the name running
// to the last "]"), otherwise nothing.
std::optional<std::string_view> SectionNameOf(std::string_view line) {
    line = TrimBlanks(line);
    const std::size_t close = line.rfind(']');
    if (!line.starts_with('[') || close == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(line.substr(1, close - 1));
}

// The entry when line is a key=value line; comments, blank lines and lines
// without "=" hold none.
std::optional<Entry> EntryOf(std::string_view line) {
    line = TrimBlanks(line);
    const std::size_t equals = line.find('=');
    if (line.starts_with(';') || equals == std::string_view::npos)
        return std::nullopt;
    return Entry{TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1))};
}

std::optional<SectionRange> FindSection(const Document& doc, std::string_view name) {
    std::optional<SectionRange> found;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const auto sectionName = SectionNameOf(doc.lines[i].text);
        if (!sectionName)
            continue;
        if (found) {
            found->end = i;
            return found;
        }
        if (SameText(*sectionName, name))
            found = SectionRange{i, doc.lines.size()};
    }
    return found;
}

// Index of the line holding the first entry with that key.
std::optional<std::size_t> FindKey(const Document& doc, SectionRange range, std::string_view key) {
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        const auto entry = EntryOf(doc.lines[i].text);
        if (entry && SameText(entry->key, key))
            return i;
    }
    return std::nullopt;
}

// A value as reads return it: at most kMaxValueLength characters.
std::string CutValue(std::string_view value) {
    return std::string(value.substr(0, Utf8PrefixLength(value, SettingsFile::kMaxValueLength)));
}

// Reads never fail: a file that is missing or cannot be read has no lines.
Document LoadForReading(const std::string& fileName, bool strict) {
    std::string bytes;
    if (ReadFileContents(fileName, bytes) == FileReadStatus::frsFailed && strict) {
        const int error = errno;
        throw EInOutError("Cannot read " + fileName + ": " + std::strerror(error), error);
    }
    return Parse(bytes);
}

std::string Joined(std::string_view a, std::string_view b, std::string_view c) {
    std::string text;
    text.reserve(a.size() + b.size() + c.size());
    text.append(a).append(b).append(c);
    return text;
}

// Inserts a line at index at; the line before it gets a line end if it had none.
void InsertLine(Document& doc, std::size_t at, std::string text) {
    const std::string newLine = NewLineOf(doc);
    if (at > 0 && doc.lines[at - 1].ending.empty())
        doc.lines[at - 1].ending = newLine;
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), newLine});
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What WriteString would write must read back as the same section, key and
// value, and must never add lines of its own to the file. Reads drop the
// blanks around a value and cut it after kMaxValueLength characters.
bool IsWritable(std::string_view section, std::string_view key, std::string_view value) {
    key = TrimBlanks(key);
    return !HasLineBreakOrNul(section) && !HasLineBreakOrNul(key) && !HasLineBreakOrNul(value) &&
           key.find('=') == std::string_view::npos && !key.starts_with('[') && !key.starts_with(';') &&
           TrimBlanks(value) == value && Utf8PrefixLength(value, SettingsFile::kMaxValueLength) == value.size();
}

}  // namespace

SettingsFile::SettingsFile(std::string fileName, bool strict) : fileName_(std::move(fileName)), strict_(strict) {}

std::string SettingsFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& defaultValue) const {
    const Document doc = LoadForReading(fileName_, strict_);
    const auto range = FindSection(doc, TrimBlanks(section));
    const auto line = range ? FindKey(doc, *range, TrimBlanks(key)) : std::nullopt;
    return line ? CutValue(EntryOf(doc.lines[*line].text)->value) : defaultValue;
}

bool SettingsFile::HasSection(const std::string& section) const {
    return FindSection(LoadForReading(fileName_, strict_), TrimBlanks(section)).has_value();
}

std::vector<std::string> SettingsFile::ReadSectionKeys(const std::string& section) const {
    const Document doc = LoadForReading(fileName_, strict_);
    std::vector<std::string> keys;
    const auto range = FindSection(doc, TrimBlanks(section));
    if (!range)
        return keys;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        if (const auto entry = EntryOf(doc.lines[i].text))
            keys.emplace_back(entry->key);
    }
    return keys;
}

void SettingsFile::ReadSectionValues(const std::string& section, std::vector<std::string>& lines) const {
    lines.clear();
    const Document doc = LoadForReading(fileName_, strict_);
    const auto range = FindSection(doc, TrimBlanks(section));
    if (!range)
        return;
    // Each key shows the value of its first entry. Remembering the first
    // value per key keeps this linear, however many keys the section has.
    std::unordered_map<std::string, std::string_view> firstValues;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        if (const auto entry = EntryOf(doc.lines[i].text)) {
            const auto first = firstValues.try_emplace(LowerCaseAscii(entry->key), entry->value).first;
            lines.push_back(Joined(entry->key, "=", CutValue(first->second)));
        }
    }
}

void SettingsFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    if (!IsWritable(section, key, value))
        ThrowUnableToWrite(EINVAL);

    std::string bytes;
    // A file we cannot read must not be replaced by one holding only the
    // new entry.
    if (ReadFileContents(fileName_, bytes) == FileReadStatus::frsFailed)
        ThrowUnableToWrite(errno);
    Document doc = Parse(bytes);

    const std::string_view sectionName = TrimBlanks(section);
    const std::string_view keyName = TrimBlanks(key);
    if (const auto range = FindSection(doc, sectionName)) {
        if (const auto line = FindKey(doc, *range, keyName)) {
            // Keep the key as the file spells it; only the value changes.
            const std::string_view fileKey = EntryOf(doc.lines[*line].text)->key;
            doc.lines[*line].text = Joined(fileKey, "=", value);
        } else {
            // After the section's last entry, so that blank lines and
            // comments leading to the next section stay where they are.
            std::size_t at = range->header + 1;
            for (std::size_t i = at; i < range->end; ++i) {
                if (EntryOf(doc.lines[i].text))
                    at = i + 1;
            }
            InsertLine(doc, at, Joined(keyName, "=", value));
        }
    } else {
        InsertLine(doc, doc.lines.size(), Joined("[", sectionName, "]"));
        InsertLine(doc, doc.lines.size(), Joined(keyName, "=", value));
    }

    if (!ReplaceFileContents(fileName_, Serialize(doc)))
        ThrowUnableToWrite(errno);
}

void SettingsFile::ThrowUnableToWrite(int error) const {
    throw EIniFileException("Unable to write to " + fileName_, error);
}

}  // namespace platform
