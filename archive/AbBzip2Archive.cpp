#include "archive/AbBzip2Archive.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "codecs/AbBzip2.h"
#include "platform/MemoryStream.h"

namespace archive {

namespace {

bool StartsLikeBzip2(platform::TStream& aStream) {
    char head[10];
    aStream.SetPosition(0);
    const std::size_t got = aStream.Read(head, sizeof head);
    return codecs::LooksLikeBzip2(std::string_view(head, got));
}

// Decodes the streams of the bzip2 file in aSource into aDest: all of
// them, or, with aLimit of 0 or more, only the first aLimit bytes of
// output. aOnProgress, when given, gets the number of source bytes read
// so far whenever it grew, and may raise to stop.
void DecodeBzip2File(platform::TStream& aSource, platform::TStream& aDest, std::int64_t aLimit,
                     const std::function<void(std::int64_t)>& aOnProgress = {}) {
    if (!StartsLikeBzip2(aSource))
        throw EAbBzip2Error(BZ_DATA_ERROR_MAGIC);
    aSource.SetPosition(0);
    try {
        codecs::TBZDecompressionStream bzip2(aSource, true, true);
        std::int64_t reported = 0;
        if (aOnProgress)
            bzip2.OnProgress = [&] {
                if (const std::int64_t read = aSource.Position(); read != reported)
                    aOnProgress(reported = read);
            };
        std::vector<char> buffer(64 * 1024);
        std::int64_t left = aLimit < 0 ? std::numeric_limits<std::int64_t>::max() : aLimit;
        while (left > 0) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
            const std::size_t got = bzip2.Read(buffer.data(), wanted);
            aDest.WriteBuffer(buffer.data(), got);
            left -= static_cast<std::int64_t>(got);
            if (got < wanted)
                break;
        }
    } catch (const codecs::EBZDecompressionError& e) {
        throw EAbBzip2Error(e.Code());
    }
}

}  // namespace

TAbArchiveType ProbeBzip2(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    TAbArchiveType result = atUnknown;
    if (StartsLikeBzip2(aStream)) {
        result = atBzip2;
        platform::TMemoryStream head;
        try {
            DecodeBzip2File(aStream, head, 1024);
            if (ProbeTar(head) == atTar)
                result = atBzippedTar;
        } catch (const std::exception&) {
            // Damaged data is still bzip2; extracting it will say what is wrong.
        }
    }
    aStream.SetPosition(remembered);
    return result;
}

std::unique_ptr<TAbArchiveItem> TAbBzip2Archive::ReadCompressedItem() {
    if (!StartsLikeBzip2(Stream()))
        return nullptr;
    auto item = std::make_unique<TAbBzip2Item>();
    item->SetFileName(CompressedItemName(ArchiveName()));
    item->SetDiskFileName(item->FileName());
    item->SetCompressedSize(Stream().Size());
    item->SetAction(aaNone);
    return item;
}

void TAbBzip2Archive::Decompress(platform::TStream& aDest, const std::function<void(std::int32_t)>& aOnProgress) {
    const std::int64_t size = Stream().Size();
    DecodeBzip2File(Stream(), aDest, -1, [&](std::int64_t aRead) {
        if (aOnProgress)
            aOnProgress(static_cast<std::int32_t>(PercentOf(size, aRead)));
    });
}

}  // namespace archive
