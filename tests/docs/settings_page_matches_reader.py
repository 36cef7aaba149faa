#!/usr/bin/env python3
"""Checks the settings file's manual page (and the README's example) against
the settings reader: the page describes exactly the names the reader knows,
its example sets every one of them and is accepted as it stands, and what
the page says is refused is refused. The reader is run as fetchwell-cli runs
it, with FETCHWELL_CONFIG naming the file. Run as
settings_page_matches_reader.py PAGE.5 README.md READER.cpp FETCHWELL-CLI;
the failures are listed, exit 1."""
import os
import re
import subprocess
import sys
import tempfile

REFUSED_NAME = "trusted_key"  # described so that nobody looks for it, and refused


def page_text(source):
    text = re.sub(r"\\f[BIRP]|\\&|\\c", "", source)
    return text.replace("\\-", "-").replace("\\e", "\\")


def section(text, name):
    match = re.search(r"^\.SH " + name + r"\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def described_names(settings_section):
    names = []
    for item in re.findall(r"^\.TP\n\.[A-Z]+ (\w+)", settings_section, re.M):
        names.append(item)
    return names


def reader_names(source):
    return set(re.findall(r'\bname == L"(\w+)"', source))


def example_of_page(text):
    match = re.search(r"^\.nf\n(.*?)^\.fi$", section(text, "EXAMPLES"), re.M | re.S)
    return match.group(1) if match else ""


def example_of_readme(text):
    match = re.search(r"^### Settings for administrators$.*?^```ini\n(.*?)^```$", text, re.M | re.S)
    return match.group(1) if match else ""


def set_names(example):
    return {m.group(1).lower() for m in re.finditer(r"^\s*(\w+)\s*=", example, re.M)}


def read_settings(program, content, work):
    """The reader's complaint about this file's content; empty when it accepts it."""
    path = os.path.join(work, "fetchwell.conf")
    with open(path, "w", encoding="utf-8") as out:
        out.write(content)
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "FETCHWELL_CONFIG": path, "HOME": work,
           "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_STATE_HOME": os.path.join(work, "state")}
    run = subprocess.run([program, "status", "--prog-path", os.path.join(work, "none")], capture_output=True,
                         text=True, timeout=60, env=env)
    complaint = [line for line in run.stderr.splitlines() if "settings file cannot be used" in line]
    return "\n".join(complaint)


def main():
    page_path, readme_path, reader_path, program = sys.argv[1:5]
    with open(page_path, encoding="utf-8") as page:
        page = page_text(page.read())
    with open(readme_path, encoding="utf-8") as readme:
        readme = readme.read()
    with open(reader_path, encoding="utf-8") as reader:
        known = reader_names(reader.read())
    failures = []
    described = described_names(section(page, "SETTINGS"))
    for name in sorted(known - set(described)):
        failures.append(f"the reader knows '{name}', the page does not describe it")
    for name in sorted(set(described) - known):
        failures.append(f"the page describes '{name}', the reader does not know it")

    examples = {"the page's example": example_of_page(page), "the README's example": example_of_readme(readme)}
    with tempfile.TemporaryDirectory() as work:
        for where, example in examples.items():
            if not example:
                failures.append(f"{where} is missing")
                continue
            for name in sorted(known - {REFUSED_NAME} - set_names(example)):
                failures.append(f"{where} does not set '{name}'")
            complaint = read_settings(program, example, work)
            if complaint:
                failures.append(f"{where} is refused: {complaint}")
        for refused in [f"{REFUSED_NAME} = release.pub\n", "channel = stable   # or beta\n"]:
            if not read_settings(program, refused, work):
                failures.append(f"'{refused.strip()}' is accepted; the page says it is refused")
    for failure in failures:
        print(f"{page_path}: {failure}")
    print(f"{page_path}: {len(known)} setting(s) checked against the reader")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
