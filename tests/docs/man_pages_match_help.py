#!/usr/bin/env python3
"""Checks a manual page against the program's own --help, both ways: every
subcommand the help lists must be in the page's SYNOPSIS, every option of the
program and of each subcommand must be named in the page, and every option the
page's OPTIONS describe and every exit status its EXIT STATUS lists must be in
the help. Run as man_pages_match_help.py PAGE.1 PROGRAM; the failures are
listed, exit 1."""
import re
import subprocess
import sys


def help_text(program, *words):
    run = subprocess.run([program, *words, "--help"], capture_output=True, text=True, timeout=60,
                         env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
    if run.returncode != 0:
        sys.exit(f"{program} {' '.join(words)} --help exited with {run.returncode}: {run.stderr}")
    return run.stdout


def options_of(text):
    """Options in the help's option column: lines that begin with a dash."""
    found = set()
    for line in text.splitlines():
        stripped = line.lstrip()
        if not stripped.startswith("-") or line == stripped:
            continue
        column = re.split(r"\s{2,}", stripped)[0]
        for piece in re.split(r"[,\s]+", column):
            name = re.match(r"-{1,2}[A-Za-z?][A-Za-z0-9_-]*", piece)
            if name:
                found.add(name.group(0))
    return found


def subcommands_of(program_name, text):
    """A 'Subcommands:' section (CLI11), or usage lines 'PROGRAM word ...'."""
    found = []
    section = False
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            section = line.strip() == "Subcommands:"
            continue
        word = re.match(r"^\s+([a-z][a-z0-9-]*)\s", line)
        if section and word:
            found.append(word.group(1))
    usage = r"^(?:Usage:\s*|\s+)" + re.escape(program_name) + r" ([a-z][a-z0-9-]*)\b"
    for line in re.finditer(usage, text, re.M):
        if line.group(1) not in found:
            found.append(line.group(1))
    return found


def page_text(source):
    """The page's words as a reader sees them: roff escapes and font changes undone."""
    text = re.sub(r"\\f[BIRP]|\\f\(\w\w|\\&|\\c", "", source)
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\ ", " ")


def section(text, name):
    match = re.search(r"^\.SH " + name + r"\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def described_options(options_section):
    """The options a page describes: the first line of each .TP item."""
    found = set()
    for item in re.findall(r"^\.TP\n(.*)$", options_section, re.M):
        head = re.sub(r"^\.[A-Z]+\s*", "", item).replace('"', " ")
        for piece in re.split(r"[,\s]+", head):
            name = re.match(r"-{1,2}[A-Za-z?][A-Za-z0-9_-]*", piece)
            if name:
                found.add(name.group(0))
    return found


def listed_statuses(exit_section):
    """The exit statuses a page lists as .TP items."""
    return re.findall(r"^\.TP\n\.B (\d+)$", exit_section, re.M)


def main():
    page_path, program = sys.argv[1], sys.argv[2]
    with open(page_path, encoding="utf-8") as page:
        page = page_text(page.read())
    name = program.rsplit("/", 1)[-1]
    words = set(re.findall(r"-{0,2}[A-Za-z?][A-Za-z0-9_?-]*", page))
    failures = []
    top = help_text(program)
    commands = subcommands_of(name, top)
    wanted = {(): options_of(top)}
    for command in commands:
        wanted[(command,)] = options_of(help_text(program, command))
        if not re.search(r"\b" + re.escape(command) + r"\b", section(page, "SYNOPSIS")):
            failures.append(f"subcommand '{command}' is not in the SYNOPSIS")
    for command, options in wanted.items():
        for option in sorted(options):
            if option not in words:
                where = f"{name} {command[0]}" if command else name
                failures.append(f"option {option} of '{where}' is not in the page")
    helped = set().union(*wanted.values())
    for option in sorted(described_options(section(page, "OPTIONS")) - helped):
        failures.append(f"option {option} of the page is not in --help")
    for status in listed_statuses(section(page, "EXIT STATUS")):
        if not re.search(r"^\s+" + status + r"\s", top, re.M):
            failures.append(f"exit status {status} of the page is not in --help")
    for failure in failures:
        print(f"{page_path}: {failure}")
    print(f"{page_path}: {len(commands)} subcommand(s), "
          f"{sum(len(o) for o in wanted.values())} option(s) checked against --help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
