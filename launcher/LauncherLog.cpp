#include "launcher/LauncherLog.h"

#include <cstdio>
#include <system_error>

#include "platform/FileContents.h"
#include "platform/FileUtils.h"
#include "platform/LocalTime.h"
#include "platform/LockedFile.h"
#include "platform/Utf8.h"

namespace launcher {

namespace {

std::string Timestamp() {
    const platform::LocalTime t = platform::LocalTimeNow();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// C0 and C1 control characters and DEL: a terminal would act on them.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Control characters, and bytes that are no UTF-8 (an 8-bit terminal would
// take 0x9B for a control sequence), as \xNN.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const platform::Utf8Char c = platform::DecodeUtf8Char(text, pos);
        const bool invalidByte = c.code == 0xFFFD && c.length == 1;
        if (invalidByte || IsControl(c.code)) {
            char hex[8];
            const unsigned value = invalidByte ? static_cast<unsigned char>(text[pos]) : static_cast<unsigned>(c.code);
            std::snprintf(hex, sizeof hex, "\\x%02X", value);
            out += hex;
        } else {
            out.append(text, pos, c.length);
        }
        pos += c.length;
    }
    return out;
}

}  // namespace

LauncherLog::LauncherLog() = default;
LauncherLog::~LauncherLog() = default;

std::string LauncherLog::Open(const std::string& path, std::uint64_t limit) {
    path_ = path;
    limit_ = limit;
    try {
        file_ = std::make_unique<platform::LockedFile>(path);
    } catch (const std::system_error& e) {
        return e.code().message();
    }
    return {};
}

void LauncherLog::Add(const std::string& text) {
    const std::string line = Timestamp() + " " + Escaped(text);
    Append(line + "\n");
    if (OnLine)
        OnLine(line);
}

void LauncherLog::AddTo(const std::string& path, const std::string& text) {
    platform::AppendFileContents(path, Timestamp() + " " + Escaped(text) + "\n");
}

void LauncherLog::Append(const std::string& line) {
    if (!file_)
        return;
    try {
        if (file_->Size() > 0 && file_->Size() + line.size() > limit_) {
            file_.reset();
            platform::RenameFile(path_, path_ + ".1");
            file_ = std::make_unique<platform::LockedFile>(path_);
        }
        file_->Append(line);
    } catch (const std::system_error&) {
        // A full disk or a vanished folder costs the log, never the run.
    }
}

}  // namespace launcher
