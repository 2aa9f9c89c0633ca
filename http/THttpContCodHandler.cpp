/*
 * Undoes a response's content coding and builds the Accept-Encoding offer. A process-wide
 * registry, guarded by one mutex, maps coding names to decoder factories and default qualities.
 * Each handler copies the names and qualities when it is created, while Prepare looks decoders up
 * in the live registry. Prepare must run before a body arrives: it chains decoders so bytes flow
 * from WriteBuffer through the decoders down to Deliver, which applies the expansion limit and
 * writes to the owner's stream and callback. Complete then flushes the chain, starting from its
 * raw end.
 */
#include "http/THttpContCodHandler.h"

#include <cstdio>
#include <mutex>

#include "platform/StringList.h"

namespace {

// A response that expands more than this much (past its first MiB) is
// taken for a decompression bomb.
constexpr std::int64_t kMaxRatio = 1000;
// Example: 2 KiB of coded input yielding 3 MiB exceeds both 1 MiB and 1000 × 2048 bytes, so
// Deliver throws.
constexpr std::int64_t kRatioFreeBytes = 1024 * 1024;

// "identity" and "*" decode nothing.
class TPassThrough : public THttpContentCoding {
public:
    using THttpContentCoding::THttpContentCoding;
    // Still a link of the chain in Prepare, so a listed "identity" turns on byte counting and the
    // ratio check.
    void WriteBuffer(const void* Buffer, int Count) override { FOutputWriteBuffer(Buffer, Count); }
};

struct TRegistryEntry {
    THttpContentCodingClass Class;
    float Quality;
};

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TRegistryEntry>& Registry() {
    static std::vector<TRegistryEntry> entries = [] {
        auto passThrough = [](TWriteBufferProcedure output) -> std::unique_ptr<THttpContentCoding> {
            return std::make_unique<TPassThrough>(std::move(output));
        };
        // Both placeholders carry quality 0, so HeaderText leaves them out unless qualities are
        // written.
        return std::vector<TRegistryEntry>{{{"identity", passThrough}, 0}, {{"*", passThrough}, 0}};
    }();
    return entries;
}

// "0.###" with a period whatever the locale.
std::string QualityText(float quality) {
    char text[16];
    // Example: 0.5 gives "0.500", trimmed to "0.5"; 1 gives "1." then "1"; 0 gives "0".
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(quality));
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    // A locale with a decimal comma makes snprintf write one, but the header needs a period.
    for (char& c : s)
        if (c == ',')
            c = '.';
    return s;
}

// The items of a Content-Encoding value: split at commas and blanks
// outside double quotes, quotes removed.
std::vector<std::string> CodingItems(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : value) {
        // Example: gzip, "x,y" yields the items gzip and x,y.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == ' ' || c == '\t')) {
            if (!item.empty())
                items.push_back(std::move(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty())
        items.push_back(std::move(item));
    return items;
}

}  // namespace

THttpContCodHandler::THttpContCodHandler(platform::TStream* const* OutputStream, TWriteBufferProcedure Output)
    : FOutputStream(OutputStream), FOutputWriteBuffer(std::move(Output)) {
    // Until Prepare runs, body bytes go straight to Deliver, undecoded.
    FInputWriteBuffer = [this](const void* Buffer, int Count) { Deliver(Buffer, Count); };
    std::lock_guard lock(RegistryLock());
    // Codings registered after this point are not offered by this handler, though Prepare can
    // still find them.
    for (const auto& entry : Registry())
        FCodingParams.push_back({entry.Class.Coding, entry.Quality});
}

THttpContCodHandler::~THttpContCodHandler() = default;

void THttpContCodHandler::RegisterContentCoding(const THttpContentCodingClass& Class, float DefaultQuality) {
    std::lock_guard lock(RegistryLock());
    Registry().push_back({Class, DefaultQuality});
}

void THttpContCodHandler::UnregisterContentCoding(const std::string& Coding) {
    std::lock_guard lock(RegistryLock());
    auto& entries = Registry();
    // Removes every entry of that name, compared case-insensitively, the placeholders included.
    std::erase_if(entries, [&](const TRegistryEntry& e) { return platform::SameText(e.Class.Coding, Coding); });
}

bool THttpContCodHandler::FindCoding(const std::string& Coding, THttpContentCodingClass* Class) {
    std::lock_guard lock(RegistryLock());
    const auto& entries = Registry();
    // Searching from the back lets a later registration of a name override an earlier one.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        if (platform::SameText(e->Class.Coding, Coding)) {
            if (Class)
                *Class = e->Class;
            return true;
        }
    }
    return false;
}

void THttpContCodHandler::SetUseQuality(bool Value) {
    // Only a change of UseQuality marks the cached text stale; SetEnabled needs nothing because
    // HeaderText checks FEnabled first.
    if (Value != FUseQuality)
        FRecalcHeader = true;
    FUseQuality = Value;
}

std::string THttpContCodHandler::HeaderText() {
    if (!FEnabled)
        return "";
    if (!FRecalcHeader)
        return FHeaderText;
    // Qualities are written only when there is a choice to weigh.
    const bool qualities = FUseQuality && FCodingParams.size() >= 2;
    FHeaderText.clear();
    for (const auto& item : FCodingParams) {
        // Example: identity 0, * 0, gzip 1 gives "gzip" without qualities and "identity;q=0,
        // *;q=0, gzip;q=1" with them.
        if (!qualities && item.Quality <= 0)
            continue;
        if (!FHeaderText.empty())
            FHeaderText += ", ";
        FHeaderText += item.Coding;
        if (qualities)
            FHeaderText += ";q=" + QualityText(item.Quality);
    }
    FRecalcHeader = false;
    return FHeaderText;
}

bool THttpContCodHandler::Prepare(const std::string& Encodings) {
    FCodingList.clear();
    FCodedBytes = FDecodedBytes = 0;
    TWriteBufferProcedure entry = [this](const void* Buffer, int Count) { Deliver(Buffer, Count); };
    bool known = true;
    if (FEnabled) {
        for (const std::string& item : CodingItems(Encodings)) {
            THttpContentCodingClass coding;
            if (!FindCoding(item, &coding)) {
                known = false;
                // An unknown coding drops the whole chain, so the body passes undecoded rather
                // than half decoded.
                FCodingList.clear();
                entry = [this](const void* Buffer, int Count) { Deliver(Buffer, Count); };
                break;
            }
            // Each decoder outputs into the one made before it, so for "gzip, br" the br decoder
            // takes the raw bytes and gzip's output reaches Deliver.
            FCodingList.push_back(coding.Create(entry));
            THttpContentCoding* decoder = FCodingList.back().get();
            entry = [decoder](const void* Buffer, int Count) { decoder->WriteBuffer(Buffer, Count); };
        }
    }
    if (FCodingList.empty()) {
        FInputWriteBuffer = std::move(entry);
    } else {
        FInputWriteBuffer = [this, entry = std::move(entry)](const void* Buffer, int Count) {
            // Raw bytes are counted before decoding, for Deliver's ratio check.
            CountInput(Buffer, Count);
            entry(Buffer, Count);
        };
    }
    return known;
}

void THttpContCodHandler::Complete() {
    // Runs from the raw end first, so each decoder's final output reaches the next decoder before
    // that one completes.
    for (auto d = FCodingList.rbegin(); d != FCodingList.rend(); ++d)
        (*d)->Complete();
}

void THttpContCodHandler::CountInput(const void*, int Count) {
    FCodedBytes += Count;
}

void THttpContCodHandler::Deliver(const void* Buffer, int Count) {
    if (!FCodingList.empty()) {
        FDecodedBytes += Count;
        if (FDecodedBytes > kRatioFreeBytes && FDecodedBytes > kMaxRatio * FCodedBytes)
            throw EHttpContentCodingException("the body expands more than " + std::to_string(kMaxRatio) +
                                              " times in decoding (refused as a decompression bomb)");
    }
    // The stream pointer is read at each write, so the owner may change its receiving stream
    // between responses; with no stream, the callback still gets the bytes.
    if (platform::TStream* stream = *FOutputStream)
        stream->WriteBuffer(Buffer, static_cast<std::size_t>(Count));
    if (FOutputWriteBuffer)
        FOutputWriteBuffer(Buffer, Count);
}
