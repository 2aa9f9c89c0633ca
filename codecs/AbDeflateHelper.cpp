/*
 * Carries one helper's options, partial and stream sizes, progress handler, log name and
 * compression settings over to another, leaving its result fields as they were.
 */
#include "codecs/AbDeflateHelper.h"

namespace codecs {

void TAbDeflateHelper::Assign(const TAbDeflateHelper& aHelper) {
    options_ = aHelper.options_;
    partSize_ = aHelper.partSize_;
    streamSize_ = aHelper.streamSize_;
    onProgressStep_ = aHelper.onProgressStep_;
    logFile_ = aHelper.logFile_;
    ampleLength_ = aHelper.ampleLength_;
    chainLength_ = aHelper.chainLength_;
    maxLazyLength_ = aHelper.maxLazyLength_;
    windowSize_ = aHelper.windowSize_;
    pkzipOption_ = aHelper.pkzipOption_;
}

}  // namespace codecs
