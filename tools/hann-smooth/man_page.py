#!/usr/bin/python3
"""Writes hann-smooth's man page from its --help text, which is made from its
table of options (usage.cpp): the usage lines become the synopsis, the option
lines the options, the paragraphs before them the description and those
after them the notes, so that a new option appears in the page by itself.

    man_page.py VERSION OUTPUT -- COMMAND...

COMMAND --help prints the text: hann-smooth-usage, usage.cpp built for the
build machine (so that a cross build runs no target binary), or hann-smooth.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S.*?)(?:  +(\S.*))?$")


def roff(text):
    """Text as roff shows it: backslashes and hyphens escaped, no line that
    starts with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def page(help_text, version):
    paragraphs = re.split(r"\n\s*\n", help_text.strip("\n"))
    usage = paragraphs.pop(0).splitlines()
    out = [f'.TH HANN\\-SMOOTH 1 "" "hann {version}" "User Commands"', ".nh",
           ".SH NAME",
           "hann\\-smooth \\- smooth one column of a CSV file with the Hann library",
           ".SH SYNOPSIS"]
    synopsis = []
    for line in usage:
        line = line.strip()
        if line.startswith("usage: "):
            line = line[len("usage: "):]
        if line.startswith("hann-smooth "):
            synopsis.append([line[len("hann-smooth "):]])
        else:
            synopsis[-1].append(line)
    for number, words in enumerate(synopsis):
        if number:
            out.append(".br")
        out += [".B hann\\-smooth", roff(" ".join(words))]
    out.append(".SH DESCRIPTION")
    in_options = False
    for paragraph in paragraphs:
        lines = paragraph.splitlines()
        if all(line.startswith("  ") for line in lines) and OPTION.match(lines[0]):
            if not in_options:
                out.append(".SH OPTIONS")
                in_options = True
            entries = []
            for line in lines:
                match = OPTION.match(line)
                if match:
                    entries.append([match.group(1).strip(), [match.group(2)] if match.group(2) else []])
                else:
                    entries[-1][1].append(line.strip())
            for name, help_words in entries:
                out += [".TP", ".B " + roff(name), roff(" ".join(help_words))]
        else:
            if in_options:
                out.append(".SH NOTES")
                in_options = False
            out += [".PP", roff(" ".join(line.strip() for line in lines))]
    return "\n".join(out) + "\n"


def main():
    version, output, separator, *command = sys.argv[1:]
    if separator != "--" or not command:
        sys.exit(__doc__)
    help_text = subprocess.run(command + ["--help"], capture_output=True, text=True, check=True).stdout
    text = page(help_text, version)
    with open(output, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
