#!/usr/bin/env python3
"""Writes THIRD_PARTY_NOTICES.txt: the licence notices of everything the
program carries or loads, taken from what the build really made.

- The Debian libraries: every library the loader resolves for the program
  (ldd), every library the program names for loading at run time (a soname
  text in its own code that the loader did not already resolve, such as the
  tray's app-indicator library) with what that library loads in turn, and
  the header-only libraries compiled in (given as one header of each). Each
  file is mapped to its Debian package (dpkg-query -S), whose copyright file
  is the notice.
- The npm packages of the web interface: every package of the production
  tree in web/package-lock.json, with the licence files of its folder. The
  web builds list the packages whose modules or assets they bundled; each
  must be among them.

Any gap fails: a library no package owns or that the loader cannot find, a
package without a copyright file, a bundled npm package outside the
production tree or one without a licence file. The output is sorted and
carries no time or path of the build machine, so the same inputs give the
same bytes; it is written beside its final name and renamed into place.

    make-notices.py --binary PROGRAM --own BUILD_DIR --web WEB_DIR
        [--bundled LIST.json ...] [--compiled-in HEADER ...] --output FILE
"""
import argparse
import json
import os
import re
import struct
import subprocess
import sys

# A soname as the program's code names one: a whole NUL-terminated text.
SONAME = re.compile(rb"(?<![A-Za-z0-9_.+-])(lib[A-Za-z0-9_+-][A-Za-z0-9_.+-]*\.so(?:\.[0-9]+)*)(?=\x00)")
LICENCE_FILE = re.compile(r"^(licen[cs]e|copying|notice)([.-].*)?$", re.IGNORECASE)
RULE = "=" * 78


class Gap(Exception):
    pass


def run(command):
    return subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))


def resolved_libraries(elf):
    """{soname: path} of what the loader resolves for `elf`, its own loads included."""
    result = run(["ldd", elf])
    if result.returncode != 0:
        raise Gap(f"ldd cannot read {elf}: {result.stderr.strip()}")
    found = {}
    for line in result.stdout.splitlines():
        line = line.strip()
        if "=>" in line:
            name, _, rest = line.partition("=>")
            target = rest.strip().split(" (")[0].strip()
            if target == "not found":
                raise Gap(f"{elf} needs {name.strip()}, which the loader cannot find")
            if target:
                found[name.strip()] = target
        elif line.startswith("/"):
            # The loader itself, named by its path alone.
            path = line.split(" (")[0]
            found[os.path.basename(path)] = path
    return found


def read_only_data(path):
    """The loaded read-only data of an ELF file (where its string literals
    lie, in whichever sections the linker put them: .rodata, mold's
    .rodata.str, ...); the whole file when it is no 64-bit ELF file."""
    with open(path, "rb") as elf:
        data = elf.read()
    if data[:5] != b"\x7fELF\x02" or data[5] != 1:
        return data
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count = struct.unpack_from("<HH", data, 0x3A)
    chunks = []
    for index in range(count):
        _, kind, flags, _, offset, size = struct.unpack_from("<IIQQQQ", data, section_offset + index * entry_size)
        # Program bits, loaded, neither writable nor code.
        if kind == 1 and flags & 0x2 and not flags & 0x5:
            chunks.append(data[offset : offset + size])
    return b"\0".join(chunks)


def named_sonames(path):
    return {match.decode() for match in SONAME.findall(read_only_data(path))}


def loader_cache():
    """{soname: [paths]} of the loader's cache (ldconfig -p)."""
    result = run(["ldconfig", "-p"])
    if result.returncode != 0:
        result = run(["/sbin/ldconfig", "-p"])
    cache = {}
    for line in result.stdout.splitlines():
        name, arrow, path = line.strip().partition(" => ")
        if arrow:
            cache.setdefault(name.split(" (")[0], []).append(path.strip())
    return cache


def program_libraries(binary, own_root):
    """{soname: path} of the Debian libraries the program loads or names."""
    own_root = os.path.realpath(own_root) + os.sep
    own = lambda path: os.path.realpath(path).startswith(own_root)
    linked = resolved_libraries(binary)
    ours = [binary] + sorted(path for path in linked.values() if own(path))
    libraries = {name: path for name, path in linked.items() if not own(path)}
    # The program's own code names the libraries it opens at run time; the
    # loader's cache finds them in the folder its C library came from.
    libc_folder = os.path.dirname(os.path.realpath(libraries.get("libc.so.6", "/lib/libc.so.6")))
    cache = None
    for elf in ours:
        for name in sorted(named_sonames(elf)):
            if name in linked or name in libraries:
                continue
            cache = cache if cache is not None else loader_cache()
            paths = cache.get(name, [])
            same = [p for p in paths if os.path.dirname(os.path.realpath(p)) == libc_folder]
            path = (same or paths or [None])[0]
            if path is None:
                # A fallback this system does not have: the program cannot
                # load it here, so it carries nothing of it.
                continue
            libraries[name] = path
            for inner, inner_path in resolved_libraries(path).items():
                if not own(inner_path):
                    libraries.setdefault(inner, inner_path)
    return libraries


def path_forms(path):
    """The names dpkg may list a file under: as given and resolved, with and
    without the /usr prefix (merged /usr)."""
    forms = {path, os.path.realpath(path)}
    for form in list(forms):
        forms.add(form[4:] if form.startswith("/usr/") else "/usr" + form)
    return sorted(forms)


def owning_packages(paths):
    """{path: package} for every path; a path no package owns is a gap."""
    queries = sorted({form for path in paths for form in path_forms(path)})
    result = run(["dpkg-query", "-S"] + queries)
    owners = {}
    for line in result.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        packages, sep, listed = line.partition(": /")
        if sep:
            owners["/" + listed] = packages.split(", ")[0]
    found = {}
    for path in paths:
        hits = sorted({owners[form] for form in path_forms(path) if form in owners})
        if not hits:
            raise Gap(f"no Debian package owns {path}")
        found[path] = hits[0]
    return found


def package_versions(packages):
    result = run(["dpkg-query", "-W", "-f=${Package}:${Architecture}\\t${Package}\\t${Version}\\n"] + sorted(packages))
    versions = {}
    for line in result.stdout.splitlines():
        qualified, plain, version = line.split("\t")
        versions[qualified] = version
        versions[plain] = version
    return versions


def debian_entries(binary, own_root, compiled_in):
    libraries = program_libraries(binary, own_root)
    for header in compiled_in:
        if not os.path.isfile(header):
            raise Gap(f"the compiled-in header {header} does not exist")
    owners = owning_packages(sorted(libraries.values()) + sorted(compiled_in))
    by_package = {}
    for name, path in libraries.items():
        by_package.setdefault(owners[path], {"loaded": set(), "compiled": set()})["loaded"].add(name)
    for header in compiled_in:
        by_package.setdefault(owners[header], {"loaded": set(), "compiled": set()})["compiled"].add(
            os.path.dirname(header))
    versions = package_versions(by_package)
    entries = []
    for qualified, uses in by_package.items():
        package = qualified.split(":")[0]
        copyright_file = os.path.join("/usr/share/doc", package, "copyright")
        try:
            with open(copyright_file, encoding="utf-8", errors="replace") as notice:
                text = notice.read()
        except OSError:
            raise Gap(f"the Debian package {package} has no copyright file ({copyright_file})")
        lines = []
        if uses["loaded"]:
            lines.append("Loaded: " + ", ".join(sorted(uses["loaded"])))
        if uses["compiled"]:
            lines.append("Compiled in: the headers of " + ", ".join(sorted(uses["compiled"])))
        version = versions.get(qualified) or versions.get(package, "")
        entries.append((package, f"{package} {version}".strip(), "Debian package", lines, text))
    return entries


def npm_entries(web, bundled_lists):
    with open(os.path.join(web, "package-lock.json"), encoding="utf-8") as lock_file:
        lock = json.load(lock_file)
    # npm marks what only the development tree holds "dev", and what an
    # optional and a development dependency both reach "devOptional":
    # `npm ci --omit=dev` installs neither, and no build bundles them.
    production = {key: meta for key, meta in lock.get("packages", {}).items()
                  if key and not meta.get("dev") and not meta.get("devOptional")}
    bundled = set()
    for listing in bundled_lists:
        with open(listing, encoding="utf-8") as packages:
            bundled.update(json.load(packages))
    for folder in sorted(bundled - set(production)):
        raise Gap(f"the web interface bundles {folder}, which is not in the production tree of package-lock.json")
    entries = []
    for key, meta in production.items():
        folder = os.path.join(web, key)
        try:
            with open(os.path.join(folder, "package.json"), encoding="utf-8") as manifest:
                package = json.load(manifest)
            files = sorted(name for name in os.listdir(folder)
                           if LICENCE_FILE.match(name) and os.path.isfile(os.path.join(folder, name)))
        except OSError:
            raise Gap(f"the npm package {key} is not installed in {web}")
        if not files:
            raise Gap(f"the npm package {key} has no licence file")
        texts = []
        for name in files:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as licence:
                texts.append(licence.read())
        name = package.get("name", key.rsplit("node_modules/", 1)[-1])
        licence_name = package.get("license") or meta.get("license") or "see below"
        if isinstance(licence_name, dict):
            licence_name = licence_name.get("type", "see below")
        lines = [f"License: {licence_name}"]
        if key in bundled:
            lines.append("Bundled into the web interface")
        entries.append((key, f"{name} {package.get('version', meta.get('version', ''))}".strip(), "npm package",
                        lines, "\n".join(texts)))
    return entries


def render(debian, npm):
    debian = sorted(debian)
    npm = sorted(npm)
    out = [
        "Third-party notices for Lumivare Desktop",
        "",
        "Lumivare Desktop uses the libraries of the Debian system and carries the",
        "packages of its web interface listed below, each under the licence that",
        "its notice states. The notices follow the contents, one after another.",
        "",
        f"Debian packages ({len(debian)}):",
    ]
    out += [f"  {entry[1]}" for entry in debian]
    out += ["", f"npm packages of the web interface ({len(npm)}):"]
    out += [f"  {entry[1]}" for entry in npm]
    out.append("")
    first_with = {}
    for _, title, kind, lines, text in debian + npm:
        out += [RULE, f"{title} ({kind})"] + lines + ["-" * 78]
        if text in first_with:
            # Several packages of one source share their notice word for word.
            out.append(f"The same notice as {first_with[text]} above.")
        else:
            first_with[text] = title.split(" ")[0]
            out.append(text.rstrip("\n"))
        out.append("")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--own", required=True, help="the build tree, whose libraries are the program's own")
    parser.add_argument("--web", required=True)
    parser.add_argument("--bundled", action="append", default=[])
    parser.add_argument("--compiled-in", action="append", default=[])
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    try:
        text = render(debian_entries(args.binary, args.own, args.compiled_in), npm_entries(args.web, args.bundled))
    except Gap as gap:
        print(f"make-notices: {gap}", file=sys.stderr)
        return 1
    partial = args.output + ".partial"
    with open(partial, "w", encoding="utf-8") as notices:
        notices.write(text)
    os.replace(partial, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
