/*
 * A GIO input stream over a file descriptor that ends after a given number of bytes, so that part
 * of a file can be served. Reading starts at the descriptor's current offset and counts down what
 * is left. The stream owns the descriptor and closes it once, on close or at the latest when it is
 * finalized.
 */
#include "shell/file_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace trelvin::shell {
namespace {

struct RangeStream {
    GInputStream parent;
    int fd;
    guint64 left;
};

struct RangeStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

// Reads block on the disk only: the default asynchronous read runs them on
// GLib's worker threads.
gssize range_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<RangeStream*>(stream);
    // Never reads past the range: with 10 bytes left, a request for 4096 reads 10. Zero tells GIO
    // that the stream has ended.
    const gsize want = static_cast<gsize>(std::min<guint64>(count, self->left));
    if (want == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(self->fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
            return -1;
        }
        // A file shorter than the range gives 0 here, which also ends the stream.
        self->left -= static_cast<guint64>(n);
        return n;
    }
}

gboolean range_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<RangeStream*>(stream);
    if (self->fd >= 0) ::close(self->fd);
    // Marks the descriptor as closed, so range_finalize does not close a number that may since
    // belong to another file.
    self->fd = -1;
    return TRUE;
}

void range_finalize(GObject* object) {
    auto* self = reinterpret_cast<RangeStream*>(object);
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
    G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = range_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = range_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = range_close;
}

void range_stream_init(RangeStream* self) {
    // GObject zero-fills new instances, and 0 is a valid descriptor; -1 stands for none.
    self->fd = -1;
    self->left = 0;
}

}  // namespace

// Takes over fd, which the caller must not close afterwards, and returns a new reference that the
// caller owns.
GInputStream* file_range_stream(int fd, std::uint64_t length) {
    auto* stream = static_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
    stream->fd = fd;
    stream->left = length;
    return G_INPUT_STREAM(stream);
}

}  // namespace trelvin::shell
