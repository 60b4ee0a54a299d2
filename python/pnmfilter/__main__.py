"""python3 -m pnmfilter FILE...: what each file's header tells, one line per
file, as ``pnmkit info`` prints it; a file named - is standard input.

Exit status: 0 when every file was read, 1 when any failed, 2 for a usage error.
"""

from __future__ import annotations

import sys

from . import Error, Host, Info, _info_of, default_host
from ._pnmfilter import _Source

USAGE = "usage: python3 -m pnmfilter FILE..."


def _form_text(form: str) -> str:
    kind = {"1": "PBM", "2": "PGM", "3": "PPM", "4": "PBM", "5": "PGM", "6": "PPM"}[form[1]]
    return f"{form} ({kind}, {'ASCII' if form[1] in '123' else 'binary'})"


def _orientation_text(orientation: int) -> str:
    return {1: "top row first", 4: "bottom row first"}.get(orientation, f"row order {orientation}")


def info_line(info: Info) -> str:
    """The line that ``pnmkit info`` prints for a file."""
    bits = "bit" if info.bits_per_pixel == 1 else "bits"
    line = (f"{info.name}: {_form_text(info.form)}, format {info.format_code}, {info.width} x {info.height}, "
            f"{info.bits_per_pixel} {bits} per pixel")
    # A PBM has no maximum sample value of its own: its samples are bits.
    if info.form not in ("P1", "P4"):
        line += f", maximum {info.maxval}"
    line += f", image size {info.image_size} bytes"
    if info.file_size is not None:
        line += f", file size {info.file_size} bytes"
    line += f", {_orientation_text(info.orientation)}"
    if info.bits_per_pixel == 24:
        order = "RGB" if info.color_order == 0 else str(info.color_order)
        line += f", colour order {order}"
    line += f", page {info.page_number} of {info.page_count}"
    if info.width == 0 and info.height > 0:
        line += "; no pixels: its rows are 0 pixels wide, so it is not loaded"
    elif info.height == 0:
        line += "; no pixels: 0 rows"
    return line


def error_line(error: Error) -> str:
    """The line that pnmkit prints on stderr for a failure."""
    return f"{error.filename}: {error.message} ({error.status_name}, {error.status})"


def _info(host: Host, operand: str) -> Info:
    if operand != "-":
        return host.info(operand)
    return _info_of(host._native.info(_Source.descriptor(0, "(standard input)")))


def main(argv: list[str] | None = None) -> int:
    """Runs the command with ``argv`` (default: sys.argv[1:]); returns the exit status."""
    files = sys.argv[1:] if argv is None else argv
    if not files or files[0] in ("-h", "--help"):
        print(USAGE, file=sys.stderr if not files else sys.stdout)
        return 2 if not files else 0
    try:
        host = default_host()
    except Error as error:
        print(error_line(error), file=sys.stderr)
        return 1
    status = 0
    for operand in files:
        try:
            print(info_line(_info(host, operand)), flush=True)
        except Error as error:
            print(error_line(error), file=sys.stderr, flush=True)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
