/*
 * Registers the four decoder classes with the content-coding handler, each under its coding name,
 * through one shared factory template. Each is registered with 1, and "x-gzip", which is not
 * offered, with 0.
 */
#include "http/ContentDecoders.h"

#include <memory>
#include <mutex>

#include "http/BrotliCoding.h"
#include "http/DeflateCoding.h"
#include "http/GzipCoding.h"
#include "http/ZstdCoding.h"

namespace {

// Each call of the returned factory makes a fresh TCoding that writes its decoded bytes to the
// given output.
template <class TCoding>
THttpContentCodingClass CodingClass(const char* name) {
    return {name, [](TWriteBufferProcedure output) -> std::unique_ptr<THttpContentCoding> {
                return std::make_unique<TCoding>(std::move(output));
            }};
}

}  // namespace

void RegisterContentDecoders() {
    static std::once_flag once;
    // call_once keeps repeated or concurrent calls from registering anything twice.
    std::call_once(once, [] {
        THttpContCodHandler::RegisterContentCoding(CodingClass<TGzipCoding>("gzip"), 1);
        THttpContCodHandler::RegisterContentCoding(CodingClass<TDeflateCoding>("deflate"), 1);
        THttpContCodHandler::RegisterContentCoding(CodingClass<TBrotliCoding>("br"), 1);
        THttpContCodHandler::RegisterContentCoding(CodingClass<TZstdCoding>("zstd"), 1);
        THttpContCodHandler::RegisterContentCoding(CodingClass<TGzipCoding>("x-gzip"), 0);
    });
}
