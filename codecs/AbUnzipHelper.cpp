/*
 * Runs one legacy decoder chosen by the method. The decoder shares a bit reader over the input
 * with an output window limited to the uncompressed size, and the window is flushed once decoding
 * ends.
 */
#include "codecs/AbUnzipHelper.h"

#include <string>

#include "codecs/AbExplode.h"
#include "codecs/AbLegacyBitReader.h"
#include "codecs/AbLegacyOutWindow.h"
#include "codecs/AbUnreduce.h"
#include "codecs/AbUnshrink.h"
#include "codecs/AbUnzipHelperError.h"

namespace codecs {

TAbUnzipHelper::TAbUnzipHelper(platform::TStream& aInputStream, platform::TStream& aOutputStream)
    : FOutStream(aOutputStream), FZStream(aInputStream) {}

void TAbUnzipHelper::Execute() {
    TAbLegacyBitReader reader(FZStream);
    TAbLegacyOutWindow out(FOutStream, FUnCompressedSize);
    try {
        switch (FCompressionMethod) {
        case 1: Unshrink(reader, out); break;
        // Methods 2 to 5 map to Reduce factors 1 to 4.
        case 2: case 3: case 4: case 5: Unreduce(reader, out, FCompressionMethod - 1u); break;
        // Both dsInvalid and ds4K select the 4K dictionary, and any tree count other than 3
        // selects two trees.
        case 6: Explode(reader, out, FDictionarySize == ds8K, FShannonFanoTreeCount == 3); break;
        default: throw EAbUnzipHelperError("method " + std::to_string(FCompressionMethod) + " is no legacy method");
        }
    } catch (const EAbUnzipHelperError&) {
        // What was decoded reaches the output before the failure is passed on.
        try {
            out.Flush();
        } catch (const std::exception&) {
            // The decoder's failure is the one to report.
        }
        // Only EAbUnzipHelperError is caught. Any other exception leaves without the flush.
        throw;
    }
    out.Flush();
}

}  // namespace codecs
