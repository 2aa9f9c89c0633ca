#include "archive/AbBzip2Archive.h"

#include "archive/AbBzip2Decoder.h"
#include "archive/AbPaths.h"
#include "platform/MemoryStream.h"

namespace archive {

namespace {

bool StartsLikeBzip2(platform::TStream& aStream) {
    char head[10];
    aStream.SetPosition(0);
    const std::size_t got = aStream.Read(head, sizeof head);
    return LooksLikeBzip2(std::string_view(head, got));
}

}  // namespace

TAbArchiveType ProbeBzip2(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    TAbArchiveType result = atUnknown;
    if (StartsLikeBzip2(aStream)) {
        result = atBzip2;
        platform::TMemoryStream head;
        try {
            aStream.SetPosition(0);
            DecodeBzip2Streams(aStream, head, 1024);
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
    Stream().SetPosition(0);
    const std::int64_t size = Stream().Size();
    DecodeBzip2Streams(Stream(), aDest, -1, [&](std::int64_t aRead) {
        if (aOnProgress)
            aOnProgress(static_cast<std::int32_t>(PercentOf(size, aRead)));
    });
}

}  // namespace archive
