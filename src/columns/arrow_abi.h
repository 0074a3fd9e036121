// The Arrow C data interface: the structs and the release protocol by which
// producers and consumers hand columns to each other across libraries. This
// ABI is stable and meant to be copied by every consumer, so it lives here
// rather than coming from a dependency.
#pragma once

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char *format;
    const char *name;
    const char *metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema **children;
    struct ArrowSchema *dictionary;
    void (*release)(struct ArrowSchema *);
    void *private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void **buffers;
    struct ArrowArray **children;
    struct ArrowArray *dictionary;
    void (*release)(struct ArrowArray *);
    void *private_data;
};

#endif // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream *, struct ArrowSchema *out);
    int (*get_next)(struct ArrowArrayStream *, struct ArrowArray *out);
    const char *(*get_last_error)(struct ArrowArrayStream *);
    void (*release)(struct ArrowArrayStream *);
    void *private_data;
};

#endif // ARROW_C_STREAM_INTERFACE
}

namespace domainsuffix {

// Capsule names of the Arrow PyCapsule interface.
inline constexpr const char *SCHEMA_CAPSULE = "arrow_schema";
inline constexpr const char *ARRAY_CAPSULE = "arrow_array";
inline constexpr const char *STREAM_CAPSULE = "arrow_array_stream";

// A string_view value: 16 bytes. Up to 12 bytes are held inline; longer ones
// keep a 4-byte prefix and point into a variadic data buffer.
//
//   inline:  | length (i32) | data (12 bytes)                                  |
//   pointed: | length (i32) | prefix (4) | buffer index (i32) | offset (i32) |
struct BinaryView {
    int32_t length;
    unsigned char rest[12]; // inline data, or prefix, buffer index, offset
};
static_assert(sizeof(BinaryView) == 16);

inline constexpr int32_t VIEW_INLINE_LIMIT = 12;

} // namespace domainsuffix
