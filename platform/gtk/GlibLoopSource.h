// Lets the GLib main loop (and so GTK's) drive a thread's ThreadLoop: a GLib
// source that watches the loop's descriptor and takes one record per turn.
// The source may recurse, so a handler that pumps messages during a
// synchronous wait (gtk_main_iteration) still gets the loop's records.
#pragma once

#include <functional>
#include <string>

#include "platform/ThreadLoop.h"

typedef struct _GSource GSource;

namespace platform {

class GlibLoopSource {
public:
    // handle receives every record taken from the loop, the quit record
    // included; an exception it lets escape goes to onError and never into GLib.
    GlibLoopSource(ThreadLoop& loop, std::function<void(LoopMessage&)> handle,
                   std::function<void(const std::string&)> onError);
    ~GlibLoopSource();
    GlibLoopSource(const GlibLoopSource&) = delete;
    GlibLoopSource& operator=(const GlibLoopSource&) = delete;

private:
    struct Source;
    GSource* source_ = nullptr;
};

}  // namespace platform
