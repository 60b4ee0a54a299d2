"""Pillow's side of the peers benchmark: answers one request per line on
stdin with the seconds that Pillow alone took, timed here, so that the
interpreter's start and the pipe are not counted.

    load file|memory PATH       Image.open(...).load() of the file, or of
                                its bytes already read into memory. The
                                file is given as an open file, not a name:
                                from a name Pillow maps a P5 file into
                                memory and reads none of it at load().
    prepare PATH                opens and loads PATH, the image to save
    save file|memory DEST       saves the prepared image as DEST, or into
                                a BytesIO (PPM, PGM or PBM as its mode says)
    release                     forgets the prepared image and the bytes

The answer is the seconds, or -1 when Pillow refused.
"""
import io
import sys
import time

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the large images are larger than its guard


def main():
    files = {}
    prepared = None
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "load":
                medium, path = words[1], words[2]
                if medium == "memory" and path not in files:
                    with open(path, "rb") as source:
                        files[path] = source.read()
                start = time.perf_counter()
                if medium == "memory":
                    image = Image.open(io.BytesIO(files[path]))
                    image.load()
                else:
                    with open(path, "rb") as source:
                        image = Image.open(source)
                        image.load()
                answer = time.perf_counter() - start
                image.close()
            elif words[0] == "prepare":
                prepared = Image.open(words[1])
                prepared.load()
                answer = 0.0
            elif words[0] == "save":
                medium, path = words[1], words[2]
                start = time.perf_counter()
                if medium == "memory":
                    prepared.save(io.BytesIO(), format="PPM")
                else:
                    prepared.save(path, format="PPM")
                answer = time.perf_counter() - start
            elif words[0] == "release":
                prepared = None
                files.clear()
                answer = 0.0
            else:
                answer = -1.0
        except Exception:  # a refusal is an answer, not the end of the process
            answer = -1.0
        print(f"{answer:.9f}", flush=True)


if __name__ == "__main__":
    main()
