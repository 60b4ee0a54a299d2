"""The exceptions that pnmfilter raises, one class per kind of failure.

Every failure of the library is a :class:`pnmfilter.Error`. The classes also
derive from the built-in exception that Python code already catches for the
same trouble: a damaged or cut-short file is a :class:`ValueError`, a
missing file a :class:`FileNotFoundError`, any other failed system call an
:class:`OSError` carrying ``errno`` and ``filename``, a shortage of memory a
:class:`MemoryError`.
"""

from __future__ import annotations

import errno as _errno

__all__ = [
    "Error",
    "FormatError",
    "TruncatedError",
    "UnsupportedError",
    "TooLargeError",
    "SystemCallError",
    "MissingFileError",
    "AccessError",
    "IsDirectoryError",
    "NotDirectoryError",
    "ChangedError",
    "TargetRefusedError",
    "BatchRefusedError",
    "NoNameError",
    "OutOfMemoryError",
    "CancelledError",
    "ModuleError",
]


class Error(Exception):
    """A failure that the pnmfilter library reports.

    Attributes:
        message: what went wrong, in the library's words, without the file.
        filename: how the library names the file ("(memory)" for bytes).
        code: the library's stable name of the failure, e.g. ``"not-pnm"``.
        status: the kernel status constant the failure is reported under.
        status_name: that constant's name, e.g. ``"ERR_FILE_FORMAT"``.
    """

    message: str
    filename: str | None
    code: str
    status: int
    status_name: str

    def __str__(self) -> str:
        return f"{self.filename}: {self.message}" if self.filename else self.message


class FormatError(Error, ValueError):
    """Not a PNM file, or a damaged header or damaged pixel data."""


class TruncatedError(FormatError):
    """Fewer bytes of pixel data than the header announces."""


class UnsupportedError(Error, ValueError):
    """A PNM file of a kind the filter does not read (maximum above 255)."""


class TooLargeError(Error, ValueError):
    """Above one of the filter's or the host's size limits."""


class SystemCallError(Error, OSError):
    """A system call failed; ``errno`` tells which error."""


class MissingFileError(SystemCallError, FileNotFoundError):
    """The file or a directory on its path does not exist."""


class AccessError(SystemCallError, PermissionError):
    """The file may not be read or written."""


class IsDirectoryError(SystemCallError, IsADirectoryError):
    """A directory where a file was expected."""


class NotDirectoryError(SystemCallError, NotADirectoryError):
    """A file on the path where a directory was expected."""


class ChangedError(Error, OSError):
    """The file changed while it was read."""


class TargetRefusedError(Error, OSError):
    """The target cannot be written as asked (a directory, a device, ...)."""


class BatchRefusedError(Error, ValueError):
    """A batch that must not start: two inputs for one target, a target that is an input."""


class NoNameError(Error, ValueError):
    """An empty file name."""


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out."""


class CancelledError(Error):
    """The call was asked to stop."""


class ModuleError(Error, OSError):
    """The filter module cannot be found or loaded, or broke the kernel's rules."""


_BY_CODE: dict[str, type[Error]] = {
    "not-pnm": FormatError,
    "damaged-header": FormatError,
    "damaged-pixels": FormatError,
    "no-pixels": FormatError,
    "cut-short": TruncatedError,
    "unsupported": UnsupportedError,
    "too-large": TooLargeError,
    "changed": ChangedError,
    "io": SystemCallError,
    "no-memory": OutOfMemoryError,
    "no-name": NoNameError,
    "target-refused": TargetRefusedError,
    "batch-refused": BatchRefusedError,
    "cancelled": CancelledError,
    "module": ModuleError,
}

_BY_ERRNO: dict[int, type[SystemCallError]] = {
    _errno.ENOENT: MissingFileError,
    _errno.EACCES: AccessError,
    _errno.EPERM: AccessError,
    _errno.EISDIR: IsDirectoryError,
    _errno.ENOTDIR: NotDirectoryError,
}


def _from_library(code: str, filename: str, message: str, status: int, status_name: str, os_error: int) -> Error:
    """The exception for a library error (called by the extension)."""
    cls = _BY_CODE.get(code, Error)
    if cls is SystemCallError:
        cls = _BY_ERRNO.get(os_error, SystemCallError)
    error: Error
    if issubclass(cls, OSError):
        # OSError's own arguments: errno, strerror and filename.
        error = cls(os_error or None, message, filename)
    else:
        error = cls(message)
        error.filename = filename
    error.message = message
    error.code = code
    error.status = status
    error.status_name = status_name
    return error


# The classes are the package's: pnmfilter.FormatError in reprs and pickles.
for _name in __all__:
    globals()[_name].__module__ = "pnmfilter"
