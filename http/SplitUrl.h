// Cuts an address text into its parts. Never fails: texts without a
// protocol are accepted and no part is validated.
#pragma once

#include <string>

// Splits url into protocol, user, password, host, port and path.
//
// path is in/out: on entry the current document path, used only to resolve
// a url that begins with "./" or "../" (each "../" climbs one folder, never
// above "/"); on return the path part, beginning with "/" or "?" or empty.
// Every output starts empty, so a part the text lacks comes back empty.
// The protocol is lower-cased ("http" when only a path or "//host" is
// given); user, password and host keep their case; the port stays text.
// Bracketed IPv6 literals, fragments and percent escapes get no special
// treatment.
void SplitUrl(const std::string& url, std::string& path, std::string& protocol, std::string& user,
              std::string& password, std::string& host, std::string& port);
