"""Hand-made Arrow C data interface structs, for columns that no library would produce: offsets
that decrease, views that point outside their buffers, released arrays, bytes that are not UTF-8.

A `HandMadeColumn` exports one array (or a stream of arrays) through the PyCapsule interface and
counts how often each of its release callbacks runs, so a test can show that a consumer released
what it was handed exactly once.
"""

from __future__ import annotations

import ctypes
import errno
from collections import Counter
from typing import Any

ARROW_FLAG_NULLABLE = 2


class ArrowSchema(ctypes.Structure):
    pass


ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]


class ArrowArray(ctypes.Structure):
    pass


ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]


class ArrowArrayStream(ctypes.Structure):
    pass


GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.POINTER(ArrowArrayStream))
RELEASE_SCHEMA = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
RELEASE_ARRAY = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
RELEASE_STREAM = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))

ArrowArrayStream._fields_ = [
    ("get_schema", GET_SCHEMA),
    ("get_next", GET_NEXT),
    ("get_last_error", GET_LAST_ERROR),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]

# The capsule is being destroyed when this runs: it is passed as a plain pointer, never as an
# object whose reference count would be touched.
_CAPSULE_DESTRUCTOR = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
_PyCapsule_New = ctypes.pythonapi.PyCapsule_New
_PyCapsule_New.restype = ctypes.py_object
_PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _CAPSULE_DESTRUCTOR]
_PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
_PyCapsule_GetPointer.restype = ctypes.c_void_p
_PyCapsule_GetPointer.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_PyCapsule_GetName = ctypes.pythonapi.PyCapsule_GetName
_PyCapsule_GetName.restype = ctypes.c_char_p
_PyCapsule_GetName.argtypes = [ctypes.c_void_p]


def offsets_buffer(offsets: list[int], width: int = 32) -> Any:
    kind = ctypes.c_int32 if width == 32 else ctypes.c_int64
    return (kind * len(offsets))(*offsets)


def validity_buffer(valid: list[bool]) -> Any:
    bits = bytearray((len(valid) + 7) // 8)
    for i, flag in enumerate(valid):
        if flag:
            bits[i // 8] |= 1 << (i % 8)
    return (ctypes.c_uint8 * len(bits)).from_buffer_copy(bytes(bits))


class HandMadeColumn:
    """One string array, exported as `__arrow_c_array__` or `__arrow_c_stream__` on demand.

    `buffers` are ctypes objects (or None for a null pointer); they stay alive with the column.
    """

    def __init__(
        self,
        fmt: bytes,
        length: int,
        buffers: list[Any],
        *,
        offset: int = 0,
        null_count: int = 0,
        chunks: int = 1,
    ) -> None:
        self.fmt = fmt
        self.length = length
        self.offset = offset
        self.null_count = null_count
        self.buffers = buffers
        self.chunks = chunks
        self.released = False  # export arrays already released, as a broken producer would
        # A stream that goes wrong: get_schema fails, get_next fails once this many chunks are
        # out, or a callback is missing (its name), as a broken producer would have it.
        self.schema_fails = False
        self.fails_after: int | None = None
        self.missing: str | None = None
        self.error_message = ctypes.create_string_buffer(b"the producer gave up")
        self.releases: Counter[str] = Counter()
        self._keep: list[Any] = []
        self._release_schema = RELEASE_SCHEMA(self._on_schema_release)
        self._release_array = RELEASE_ARRAY(self._on_array_release)
        self._release_stream = RELEASE_STREAM(self._on_stream_release)
        self._destroy = _CAPSULE_DESTRUCTOR(self._on_capsule_destroyed)

    # ---- release callbacks: count, then mark released as the interface asks
    def _on_schema_release(self, schema: Any) -> None:
        self.releases["schema"] += 1
        schema.contents.release = None

    def _on_array_release(self, array: Any) -> None:
        self.releases["array"] += 1
        array.contents.release = None

    def _on_stream_release(self, stream: Any) -> None:
        self.releases["stream"] += 1
        stream.contents.release = None

    def _on_capsule_destroyed(self, capsule: int) -> None:
        # What a consumer did not move out is released here, as a producer's capsule would.
        name = _PyCapsule_GetName(capsule)
        kind, release = {
            b"arrow_schema": (ArrowSchema, self._on_schema_release),
            b"arrow_array": (ArrowArray, self._on_array_release),
            b"arrow_array_stream": (ArrowArrayStream, self._on_stream_release),
        }[name]
        struct = kind.from_address(_PyCapsule_GetPointer(capsule, name))
        if struct.release:
            release(ctypes.pointer(struct))

    # ---- structs
    def _schema(self, schema: ArrowSchema) -> None:
        schema.format = self.fmt
        schema.name = b""
        schema.flags = ARROW_FLAG_NULLABLE
        schema.release = ctypes.cast(self._release_schema, ctypes.c_void_p)

    def _array(self, array: ArrowArray) -> None:
        pointers = (ctypes.c_void_p * len(self.buffers))(
            *[None if b is None else ctypes.addressof(b) for b in self.buffers]
        )
        self._keep.append(pointers)
        array.length = self.length
        array.null_count = self.null_count
        array.offset = self.offset
        array.n_buffers = len(self.buffers)
        array.buffers = pointers
        array.release = None if self.released else ctypes.cast(self._release_array, ctypes.c_void_p)

    def _capsule(self, struct: Any, name: bytes) -> Any:
        self._keep.append(struct)
        return _PyCapsule_New(ctypes.addressof(struct), name, self._destroy)

    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]:
        schema, array = ArrowSchema(), ArrowArray()
        self._schema(schema)
        self._array(array)
        return self._capsule(schema, b"arrow_schema"), self._capsule(array, b"arrow_array")

    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any:
        left = [self.chunks]

        def get_schema(stream: Any, out: Any) -> int:
            if self.schema_fails:
                return errno.EIO
            self._schema(out.contents)
            return 0

        def get_next(stream: Any, out: Any) -> int:
            if self.fails_after is not None and self.chunks - left[0] == self.fails_after:
                return errno.EIO
            if left[0] == 0:
                out.contents.release = None
                return 0
            left[0] -= 1
            self._array(out.contents)
            return 0

        def get_last_error(stream: Any) -> int:
            # An address, which the callback may return without ctypes keeping an object alive.
            return ctypes.addressof(self.error_message)

        callbacks = (GET_SCHEMA(get_schema), GET_NEXT(get_next), GET_LAST_ERROR(get_last_error))
        self._keep.append(callbacks)
        stream = ArrowArrayStream()
        stream.get_schema, stream.get_next, stream.get_last_error = callbacks
        if self.missing is not None:
            setattr(stream, self.missing, type(getattr(stream, self.missing))())
        stream.release = ctypes.cast(self._release_stream, ctypes.c_void_p)
        return self._capsule(stream, b"arrow_array_stream")


def string_column(
    values: list[bytes | None], *, offsets: list[int] | None = None, large: bool = False, **kw: Any
) -> HandMadeColumn:
    """A string (or large_string) array of `values`; `offsets` replaces the computed ones."""
    data = b"".join(v or b"" for v in values)
    if offsets is None:
        offsets = [0]
        for v in values:
            offsets.append(offsets[-1] + len(v or b""))
    validity = None
    if any(v is None for v in values):
        validity = validity_buffer([v is not None for v in values])
        kw.setdefault("null_count", sum(v is None for v in values))
    data_buffer = (ctypes.c_char * max(len(data), 1)).from_buffer_copy(data or b"\0")
    return HandMadeColumn(
        b"U" if large else b"u",
        len(values),
        [validity, offsets_buffer(offsets, 64 if large else 32), data_buffer],
        **kw,
    )
