// The URL splitter on any text, with any current document path: it never
// fails, and what it returns must be consistent with what it was given.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/SplitUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    // Up to the first line end: the current document path (which always
    // starts with "/"); after it: the URL.
    const std::string input(reinterpret_cast<const char*>(aData), aSize);
    const std::size_t cut = input.find('\n');
    std::string path = cut == std::string::npos ? std::string("/a/b/c.html") : "/" + input.substr(0, cut);
    const std::string url = cut == std::string::npos ? input : input.substr(cut + 1);
    std::string protocol, user, password, host, port;
    SplitUrl(url, path, protocol, user, password, host, port);

    // Every part but a resolved path is a piece of the text (the protocol
    // lower-cased), so none can be longer than the text.
    for (const std::string* part : {&protocol, &user, &password, &host, &port})
        if (part->size() > url.size() + 4)  // "http" for a text without protocol
            std::abort();
    // The path is absolute or a query, except after a bare "http:", which
    // keeps what follows as it is.
    std::string scheme = url.substr(0, 5);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool bareHttp = scheme == "http:" && url.compare(5, 2, "//") != 0;
    if (!bareHttp && !path.empty() && path[0] != '/' && path[0] != '?')
        std::abort();
    return 0;
}
