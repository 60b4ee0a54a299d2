"""Read and write PBM, PGM and PPM images (P1 to P6) as numpy arrays.

pnmfilter decodes and encodes the six PNM forms in-process through the
pnmfilter module and its host library::

    import pnmfilter
    pixels = pnmfilter.imread("photo.ppm")        # uint8, shape (H, W, 3), RGB
    pnmfilter.imwrite("grey.pgm", pixels[..., 1])  # uint8 (H, W): a PGM
    data = pnmfilter.imwrite(None, pixels, form="p3")  # the file's bytes
    print(pnmfilter.info("photo.ppm"))

Arrays follow ``numpy.asarray(PIL.Image.open(path))``: bilevel images are
``bool`` (H, W) with True for white; grey images ``uint8`` (H, W); colour
images ``uint8`` (H, W, 3) in RGB order; rows from the top. Levels are
scaled to 0..255 by the file's maximum sample value unless
``levels="stored"`` is asked for.

Sources are paths (``str`` or ``os.PathLike``), ``bytes``-like objects or
binary file objects; targets are paths, binary file objects, or ``None``
for the file's bytes. Every call releases the GIL while the library works,
so threads run in parallel; Ctrl-C stops a long call and raises
KeyboardInterrupt without leaving a target behind. Failures raise
:class:`pnmfilter.Error` subclasses, which also derive from ValueError,
OSError (FileNotFoundError, ...) or MemoryError as fits.

:mod:`pnmfilter.dask` spreads conversions and loads over a Dask cluster.
"""

from __future__ import annotations

import dataclasses
import io
import os
import stat
import threading
from collections.abc import Iterable
from typing import IO, Literal, Union

import numpy as np

from . import _errors, _paths
from ._errors import (
    AccessError,
    BatchRefusedError,
    CancelledError,
    ChangedError,
    Error,
    FormatError,
    IsDirectoryError,
    MissingFileError,
    ModuleError,
    NoNameError,
    NotDirectoryError,
    OutOfMemoryError,
    SystemCallError,
    TargetRefusedError,
    TooLargeError,
    TruncatedError,
    UnsupportedError,
)
from ._pnmfilter import _Host, _Source, _Target, library_version

__version__ = library_version()

__all__ = [
    "Host",
    "Info",
    "Conversion",
    "imread",
    "imwrite",
    "info",
    "convert",
    "convert_many",
    "default_host",
    *_errors.__all__,
]

PathType = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
SourceType = Union[PathType, bytes, bytearray, memoryview, IO[bytes]]
TargetType = Union[PathType, IO[bytes], None]
Levels = Literal["scaled", "stored"]

_FORMS = ("p1", "p2", "p3", "p4", "p5", "p6", "pbm", "pgm", "ppm")


@dataclasses.dataclass(frozen=True)
class Info:
    """What a PNM file's header tells.

    Attributes:
        form: ``"P1"`` to ``"P6"``.
        width, height: in pixels.
        maxval: the file's maximum sample value (1 for PBM).
        bits_per_pixel: 1 (PBM), 8 (PGM) or 24 (PPM), as a load makes the image.
        file_size, header_size: in bytes; None where not known (a stream).
    """

    form: str
    width: int
    height: int
    maxval: int
    bits_per_pixel: int
    file_size: int | None
    header_size: int | None
    name: str = dataclasses.field(default="", repr=False)
    format_code: int = dataclasses.field(default=0, repr=False)
    image_size: int = dataclasses.field(default=0, repr=False)
    orientation: int = dataclasses.field(default=1, repr=False)
    color_order: int = dataclasses.field(default=0, repr=False)
    page_number: int = dataclasses.field(default=0, repr=False)
    page_count: int = dataclasses.field(default=1, repr=False)

    @property
    def mode(self) -> str:
        """Pillow's name of the image's mode: ``"1"``, ``"L"`` or ``"RGB"``."""
        return {1: "1", 8: "L", 24: "RGB"}[self.bits_per_pixel]

    @property
    def shape(self) -> tuple[int, ...]:
        """The shape of the array that :func:`imread` returns."""
        if self.bits_per_pixel == 24:
            return (self.height, self.width, 3)
        return (self.height, self.width)

    @property
    def dtype(self) -> np.dtype:
        """The dtype of the array that :func:`imread` returns."""
        return np.dtype(bool) if self.bits_per_pixel == 1 else np.dtype(np.uint8)


@dataclasses.dataclass(frozen=True)
class Conversion:
    """The outcome of one file of :func:`convert_many`.

    Attributes:
        input: the input as given.
        target: the file written (or that would have been), None when no
            target could be named.
        form: the form written, ``"P1"`` to ``"P6"``; None when it failed.
        error: why it failed, or None.
    """

    input: str
    target: str | None
    form: str | None
    error: Error | None = None

    @property
    def converted(self) -> bool:
        """True when the target was written."""
        return self.error is None

    @property
    def message(self) -> str | None:
        """The failure in the library's words, naming the file; None when converted."""
        return None if self.error is None else str(self.error)


def _info_of(fields: tuple) -> Info:
    """An Info from the extension's tuple (sizes below 0 are not known)."""
    (name, form, code, width, height, maxval, bits, image_size, file_size, header_size,
     orientation, color_order, page_number, page_count) = fields
    return Info(form, width, height, maxval, bits, file_size if file_size >= 0 else None,
                header_size if header_size >= 0 else None, name, code, image_size, orientation,
                color_order, page_number, page_count)


# ---------------------------------------------------------------- sources and targets


def _fs_path(path: PathType) -> bytes:
    return os.fsencode(path)


def _descriptor_of(stream: object) -> int | None:
    """The descriptor of a file object that holds the file's own bytes.

    Only files on a plain operating-system file (io.FileIO, or a buffered
    file over one) qualify: wrappers such as gzip.GzipFile also have a
    fileno(), but its bytes are not theirs.
    """
    raw = getattr(stream, "raw", stream)
    if not isinstance(raw, io.FileIO):
        return None
    try:
        return stream.fileno()  # type: ignore[attr-defined]
    except (OSError, ValueError):
        return None


def _stream_name(stream: object, fd: int) -> str:
    name = getattr(stream, "name", None)
    return name if isinstance(name, str) else f"(descriptor {fd})"


def _require_binary(stream: object, role: str) -> None:
    if isinstance(stream, io.TextIOBase):
        raise TypeError(f"expected a binary file object as {role}, got a text file; open it in binary mode ('b')")


def _move_to(stream: IO[bytes], position: int) -> None:
    """Moves a file object and its descriptor to ``position``.

    A buffered file seeks within its buffer where it can, without moving the
    descriptor; a seek from the end first drops the buffer, so that the
    second seek moves the descriptor too.
    """
    stream.seek(0, io.SEEK_END)
    stream.seek(position)


def _sync_position(stream: IO[bytes], fd: int) -> None:
    """Tells a file object where the library left its descriptor."""
    try:
        if stream.seekable():
            _move_to(stream, os.lseek(fd, 0, os.SEEK_CUR))
    except OSError:
        pass


class _SourceUse:
    """A source as the library takes it, and what to do after the call."""

    def __init__(self, source: SourceType) -> None:
        self.stream: IO[bytes] | None = None
        self.fd = -1
        self.regular = False
        if isinstance(source, (str, os.PathLike)):
            self.native = _Source.file(_fs_path(source))
        elif isinstance(source, (bytes, bytearray, memoryview)):
            self.native = _Source.memory(source, "(memory)")
        elif hasattr(source, "read"):
            _require_binary(source, "source")
            fd = _descriptor_of(source)
            if fd is None:
                data = source.read()  # type: ignore[union-attr]
                if not isinstance(data, (bytes, bytearray)):
                    raise TypeError(f"expected read() to return bytes, got {type(data).__name__}")
                name = getattr(source, "name", None)
                self.native = _Source.memory(data, name if isinstance(name, str) and name else "(stream)")
            else:
                # The library reads a regular file from its descriptor's offset;
                # a buffered file's descriptor stands after its read-ahead, so it
                # is moved to where the file object stands.
                if source.seekable():  # type: ignore[union-attr]
                    _move_to(source, source.tell())  # type: ignore[arg-type, union-attr]
                    self.regular = stat.S_ISREG(os.fstat(fd).st_mode)
                self.stream, self.fd = source, fd  # type: ignore[assignment]
                self.native = _Source.descriptor(fd, _stream_name(source, fd))
        else:
            raise TypeError(
                "expected a path (str or os.PathLike), bytes, bytearray, memoryview or a binary file object, "
                f"got {type(source).__name__}"
            )

    def done(self) -> None:
        # The library reads a regular file without moving its offset; the
        # file object is left at the end, where a read through read() leaves it.
        if self.regular:
            assert self.stream is not None
            self.stream.seek(0, io.SEEK_END)
        elif self.stream is not None:
            _sync_position(self.stream, self.fd)


class _TargetUse:
    """A target as the library takes it, and what to do with its bytes."""

    def __init__(self, target: TargetType) -> None:
        self.stream: IO[bytes] | None = None
        self.fd = -1
        self.returns_bytes = target is None
        if target is None:
            self.native = _Target.memory()
        elif isinstance(target, (str, os.PathLike)):
            self.native = _Target.file(_fs_path(target))
        elif hasattr(target, "write"):
            _require_binary(target, "target")
            self.stream = target  # type: ignore[assignment]
            fd = _descriptor_of(target)
            if fd is None:
                self.native = _Target.memory()
            else:
                target.flush()  # type: ignore[union-attr]
                self.fd = fd
                self.native = _Target.descriptor(fd, _stream_name(target, fd))
        else:
            raise TypeError(
                f"expected a path (str or os.PathLike), a binary file object or None, got {type(target).__name__}"
            )

    def done(self, data: bytes | None) -> bytes | None:
        if self.returns_bytes:
            return data
        if self.stream is not None:
            if self.fd < 0:
                assert data is not None
                self.stream.write(data)
            else:
                _sync_position(self.stream, self.fd)
        return None


def _array_for_save(array: object) -> np.ndarray:
    """The array as the library saves it: bool or uint8, C-contiguous."""
    pixels = np.asarray(array)
    if pixels.dtype != np.bool_ and pixels.dtype != np.uint8:
        raise TypeError(
            f"expected an array of dtype bool (bilevel) or uint8 (grey, RGB), got {pixels.dtype}; "
            "convert it first, e.g. array.astype(numpy.uint8)"
        )
    if pixels.ndim == 3 and pixels.shape[2] == 1:
        pixels = pixels[:, :, 0]
    expected = "(height, width)" if pixels.dtype == np.bool_ else "(height, width) or (height, width, 3)"
    if pixels.ndim not in (2, 3) or (pixels.ndim == 3 and (pixels.dtype == np.bool_ or pixels.shape[2] != 3)):
        raise ValueError(f"expected a {pixels.dtype} array of shape {expected}, got shape {pixels.shape}")
    # Strided and reversed views are copied once into rows the library reads.
    return np.ascontiguousarray(pixels)


def _check_form(form: str | None) -> None:
    if form is not None and (not isinstance(form, str) or form.lower() not in _FORMS):
        raise ValueError(f"form {form!r}: expected one of p1 to p6, pbm, pgm or ppm")


def _check_levels(levels: str) -> bool:
    if levels not in ("scaled", "stored"):
        raise ValueError(f"levels {levels!r}: expected 'scaled' or 'stored'")
    return levels == "scaled"


# ---------------------------------------------------------------- the context


class Host:
    """A loaded filter module: the context of every call.

    ``Host()`` loads the module the way pnmkit finds it: the file that the
    environment variable ``PNMKIT_FILTER`` names, else the module that this
    package was built or installed with, else the library's own search.
    ``Host(module=PATH)`` loads that file. One Host may be shared by any
    number of threads. The module-level functions use :func:`default_host`.
    """

    def __init__(self, module: PathType | None = None) -> None:
        if module is not None:
            self._native = _Host(_fs_path(module))
        else:
            found = _package_module()
            self._native = _Host(found) if found is not None else _Host.default()

    def __repr__(self) -> str:
        return f"pnmfilter.Host(module={self.module_path!r})"

    def __reduce__(self) -> tuple[type[Host], tuple[str]]:
        # Another process loads the module from the same path.
        return (Host, (self.module_path,))

    @property
    def module_path(self) -> str:
        """The path of the filter module loaded."""
        return self._native.module_path

    def info(self, source: SourceType) -> Info:
        """What the file's header tells, without reading its pixels."""
        use = _SourceUse(source)
        try:
            fields = self._native.info(use.native)
        finally:
            use.done()
        return _info_of(fields)

    def imread(self, source: SourceType, levels: Levels = "scaled") -> np.ndarray:
        """The image as a numpy array (see the package's help for the layout)."""
        scaled = _check_levels(levels)
        use = _SourceUse(source)
        try:
            return self._native.load(use.native, scaled)
        finally:
            use.done()

    def imwrite(self, target: TargetType, array: object, form: str | None = None, plain: bool = False,
                maxval: int | None = None) -> bytes | None:
        """Writes the array as a PNM file; returns the bytes when target is None."""
        _check_form(form)
        pixels = _array_for_save(array)
        use = _TargetUse(target)
        _, data = self._native.save(pixels, use.native, form, bool(plain), maxval)
        return use.done(data)

    def convert(self, source: SourceType, target: TargetType, form: str | None = None,
                plain: bool = False) -> bytes | None:
        """Converts a PNM file into another form; returns the bytes when target is None."""
        _check_form(form)
        source_use = _SourceUse(source)
        target_use = _TargetUse(target)
        try:
            _, _, data = self._native.convert(source_use.native, target_use.native, form, bool(plain))
        finally:
            source_use.done()
        return target_use.done(data)

    def convert_many(self, inputs: Iterable[PathType], out_dir: PathType, form: str | None = None,
                     plain: bool = False, jobs: int | None = None) -> list[Conversion]:
        """Converts files into a directory, on up to ``jobs`` threads."""
        _check_form(form)
        if jobs is not None and (not isinstance(jobs, int) or jobs < 1):
            raise ValueError(f"jobs {jobs!r}: expected a number of at least 1, or None for every core")
        names = [_fs_path(path) for path in inputs]
        if not names:
            return []
        results = self._native.convert_many(names, _fs_path(out_dir), form, bool(plain), jobs)
        return [Conversion(*result) for result in results]


# ---------------------------------------------------------------- the default context


def _package_module() -> bytes | None:
    """The module that this package was built or installed with.

    The library's own search looks beside the running executable, which
    for Python is the interpreter's directory and tells nothing about this
    package; so the package looks at its own module first, unless the
    environment names one.
    """
    if os.environ.get("PNMKIT_FILTER"):
        return None
    candidate = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _paths.MODULE_FROM_PACKAGE))
    return os.fsencode(candidate) if os.path.isfile(candidate) else None


_default_lock = threading.Lock()
_default: Host | None = None


def default_host() -> Host:
    """The Host of the module-level functions, loaded on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Host()
        return _default


def imread(source: SourceType, levels: Levels = "scaled") -> np.ndarray:
    """Reads a PBM, PGM or PPM image into a numpy array.

    Args:
        source: a path (str or os.PathLike); bytes, bytearray or memoryview
            holding the file; or a binary file object (read through its
            descriptor when it is a plain file, else through read()).
        levels: ``"scaled"`` (the default) scales samples to 0..255 by the
            file's maximum sample value, as Pillow does; ``"stored"`` gives
            them as the file holds them (see :func:`info` for the maximum).

    Returns:
        ``bool`` (H, W) for PBM, True white; ``uint8`` (H, W) for PGM;
        ``uint8`` (H, W, 3) RGB for PPM. Rows from the top.

    Raises:
        FormatError: not a PNM file, or a damaged one (a ValueError).
        TruncatedError: pixel data cut short (a ValueError).
        MissingFileError: no such file (a FileNotFoundError).
        SystemCallError: another system failure (an OSError with errno).
    """
    return default_host().imread(source, levels)


def imwrite(target: TargetType, array: object, form: str | None = None, plain: bool = False,
            maxval: int | None = None) -> bytes | None:
    """Writes a numpy array as a PBM, PGM or PPM image.

    Args:
        target: a path, a binary file object, or None to get the bytes.
        array: ``bool`` (H, W) bilevel (True white), ``uint8`` (H, W) grey
            or ``uint8`` (H, W, 3) RGB; other dtypes raise TypeError, other
            shapes ValueError; strided views are copied once.
        form: ``"p1"`` to ``"p6"``, ``"pbm"``, ``"pgm"`` or ``"ppm"``; by
            default the type that the target's extension names, else the
            array's (P4, P5 or P6). The image is converted to the form's
            depth where they differ (grey to bilevel by a threshold at half).
        plain: the ASCII encoding of the form's type (P1, P2, P3).
        maxval: the maximum sample value written for PGM and PPM (1 to
            255); 255 by default. A sample above it raises ValueError: the
            library would save it as maxval (clamped), which silently
            changes the image, and such an array is most often one read
            with the default scaled levels rather than ``levels="stored"``.

    Returns:
        The file's bytes when target is None, else None. Nothing is written
        to the target unless the whole image saved.
    """
    return default_host().imwrite(target, array, form, plain, maxval)


def info(source: SourceType) -> Info:
    """Reads a PNM file's header: form, size, maximum sample value, sizes in bytes."""
    return default_host().info(source)


def convert(source: SourceType, target: TargetType, form: str | None = None, plain: bool = False) -> bytes | None:
    """Converts a PNM file to another form, keeping its samples and maximum.

    The form is ``form``, else the type that the target's extension names
    (in the source's encoding), else the source's; ``plain`` makes it ASCII.
    Returns the bytes when target is None.
    """
    return default_host().convert(source, target, form, plain)


def convert_many(inputs: Iterable[PathType], out_dir: PathType, form: str | None = None, plain: bool = False,
                 jobs: int | None = None) -> list[Conversion]:
    """Converts files into ``out_dir`` (made when missing) on up to ``jobs`` threads.

    Each target is named after its input with the form's extension. The
    batch is refused (BatchRefusedError) when two inputs would write one
    target or a target is an input; otherwise every file is tried, and the
    result tells for each, in the inputs' order, whether it converted and
    why not. ``jobs`` defaults to the cores this process may use.
    """
    return default_host().convert_many(inputs, out_dir, form, plain, jobs)
