#!/usr/bin/env python3
"""Writes the language texts resources/languages/<Name>.lng from their UTF-8 sources.

Each source resources/languages/src/<Name>.txt is a language text written in UTF-8 with Unix
line ends (any editor keeps it readable). The compiled-in text is written with CR LF line ends
and encoded by one rule:
  - a source that is plain ASCII is written as it stands (ASCII is also valid UTF-8);
  - any other source is written as UTF-16 little-endian after the byte-order mark FF FE.
The program converts a UTF-16LE text back to UTF-8 before reading it.

  scripts/make-language-texts.py            write every .lng whose source exists
  scripts/make-language-texts.py German     write only German.lng
  scripts/make-language-texts.py --check    write nothing; exit 1 when a .lng differs from
                                            what its source gives
"""
import pathlib
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
LANGUAGES = TOP / "resources" / "languages"
SOURCES = LANGUAGES / "src"


def encode(source_text: str) -> bytes:
    if source_text.startswith("\ufeff"):
        source_text = source_text[1:]
    lines = source_text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    text = "".join(line + "\r\n" for line in lines)
    if "\r" in source_text.replace("\r\n", ""):
        raise ValueError("a lone CR in the source")
    if "\0" in text:
        raise ValueError("a NUL character in the source")
    if text.isascii():
        return text.encode("ascii")
    return b"\xff\xfe" + text.encode("utf-16-le")


def main(argv):
    check = "--check" in argv
    names = [a for a in argv if not a.startswith("--")]
    sources = [SOURCES / f"{n}.txt" for n in names] if names else sorted(SOURCES.glob("*.txt"))
    stale = []
    for source in sources:
        target = LANGUAGES / (source.stem + ".lng")
        try:
            data = encode(source.read_text(encoding="utf-8"))
        except (OSError, UnicodeDecodeError, ValueError) as error:
            print(f"{source}: {error}", file=sys.stderr)
            return 2
        old = target.read_bytes() if target.exists() else None
        if old == data:
            continue
        if check:
            stale.append(target.name)
        else:
            target.write_bytes(data)
            print(f"wrote {target.relative_to(TOP)}")
    if stale:
        print("out of date (run scripts/make-language-texts.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
