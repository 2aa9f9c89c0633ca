/*
 * Implements a custom GLib source over a ThreadLoop: Prepare and Check report whether the loop has
 * a record ready, GLib polls the loop's descriptor in between, and Dispatch takes one record and
 * hands it to the handler, routing exceptions to the error callback.
 */
#include "platform/gtk/GlibLoopSource.h"

#include <glib.h>

#include <exception>

namespace platform {

struct GlibLoopSource::Source {
    GSource base;  // must come first: GLib allocates and casts the whole struct
    ThreadLoop* loop;
    // Held as heap pointers because GLib allocates this struct as raw memory, so no C++
    // constructor or destructor runs for its members.
    std::function<void(LoopMessage&)>* handle;
    std::function<void(const std::string&)>* onError;

    static Source* Of(GSource* s) { return reinterpret_cast<Source*>(s); }

    static gboolean Prepare(GSource* s, gint* timeout) {
        ThreadLoop& loop = *Of(s)->loop;
        if (loop.HasWork()) {
            *timeout = 0;
            return TRUE;
        }
        *timeout = loop.MillisecondsToNextTimer();
        // -1 (no timer) tells GLib to wait without limit; otherwise the poll wakes in time for the
        // next timer.
        return FALSE;
    }

    static gboolean Check(GSource* s) { return Of(s)->loop->HasWork(); }

    static gboolean Dispatch(GSource* s, GSourceFunc, gpointer) {
        Source* self = Of(s);
        LoopMessage message;
        // A recursive dispatch may already have taken the record.
        if (!self->loop->PeekMessage(message))
            return G_SOURCE_CONTINUE;
        // No exception may unwind through GLib's C frames.
        try {
            (*self->handle)(message);
        } catch (const std::exception& e) {
            (*self->onError)(e.what());
        } catch (...) {
            (*self->onError)("Unknown error");
        }
        return G_SOURCE_CONTINUE;
    }
};

GlibLoopSource::GlibLoopSource(ThreadLoop& loop, std::function<void(LoopMessage&)> handle,
                               std::function<void(const std::string&)> onError) {
    static GSourceFuncs funcs = {Source::Prepare, Source::Check, Source::Dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    Source* s = Source::Of(source_);
    s->loop = &loop;
    s->handle = new std::function<void(LoopMessage&)>(std::move(handle));
    s->onError = new std::function<void(const std::string&)>(std::move(onError));
    g_source_add_unix_fd(source_, loop.Fd(), G_IO_IN);
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, nullptr);
}

GlibLoopSource::~GlibLoopSource() {
    Source* s = Source::Of(source_);
    // Destroying first stops any further dispatch before the callbacks are freed; the unref then
    // releases the memory.
    g_source_destroy(source_);
    delete s->handle;
    delete s->onError;
    g_source_unref(source_);
}

}  // namespace platform
