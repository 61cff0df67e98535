#!/usr/bin/python3
"""The licence notices' generator (scripts/make-notices.py) on the test
build's real program: the same inputs give the build's file byte for byte,
and each kind of gap fails with a line that names it.

    make_notices_test.py <program> <web folder>
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "make-notices.py")
PROGRAM = ""
WEB = ""


def npm_folder(root, packages, tooling=None):
    """A web folder whose lock file's production tree is `packages`
    ({name: files}), each installed with those files. `tooling` ({name:
    flags}) adds packages of the lock file outside that tree (npm's "dev"
    or "devOptional"), none of them installed, as `npm ci --omit=dev`
    leaves them; by default one "dev" package."""
    lock = {"name": "fixture", "lockfileVersion": 3, "packages": {"": {"name": "fixture"}}}
    for name, files in packages.items():
        key = f"node_modules/{name}"
        lock["packages"][key] = {"version": "1.0.0", "license": "MIT"}
        os.makedirs(os.path.join(root, key))
        files = dict(files, **{"package.json": json.dumps({"name": name, "version": "1.0.0", "license": "MIT"})})
        for file, text in files.items():
            with open(os.path.join(root, key, file), "w") as out:
                out.write(text)
    for name, flags in (tooling if tooling is not None else {"tooling": {"dev": True}}).items():
        lock["packages"][f"node_modules/{name}"] = dict({"version": "1.0.0"}, **flags)
    with open(os.path.join(root, "package-lock.json"), "w") as out:
        json.dump(lock, out)
    return root


class MakeNotices(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="lumivare-notices-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.build = os.path.dirname(os.path.realpath(PROGRAM))

    def generate(self, output, web=None, own=None, bundled=None, compiled_in=None):
        if bundled is None:
            bundled = [os.path.join(self.build, name) for name in ("web-export-packages.json",
                                                                   "web-bridge-packages.json")]
        if compiled_in is None:
            compiled_in = ["/usr/include/boost/version.hpp", "/usr/include/nlohmann/json.hpp"]
        command = [sys.executable, SCRIPT, "--binary", PROGRAM, "--own", own or self.build, "--web", web or WEB,
                   "--output", output]
        for listing in bundled:
            command += ["--bundled", listing]
        for header in compiled_in:
            command += ["--compiled-in", header]
        return subprocess.run(command, capture_output=True, text=True)

    def bundled_list(self, folders):
        path = os.path.join(self.folder, "bundled.json")
        with open(path, "w") as out:
            json.dump(folders, out)
        return [path]

    def test_the_same_inputs_give_the_build_s_file(self):
        output = os.path.join(self.folder, "notices.txt")
        result = self.generate(output)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(output, "rb") as made, open(os.path.join(self.build, "THIRD_PARTY_NOTICES.txt"), "rb") as built:
            self.assertEqual(made.read(), built.read())
        self.assertEqual(sorted(os.listdir(self.folder)), ["notices.txt"])

    def test_a_library_the_code_loads_by_name_gets_its_notice_whatever_the_linker(self):
        # Linkers keep string literals in different sections (mold in
        # .rodata.str, beside the .rodata of other constants such as this
        # table): the name must be found in each.
        source = os.path.join(self.folder, "loads.c")
        with open(source, "w") as out:
            out.write('#include <dlfcn.h>\n'
                      'static const int table[64] = {1, 2, 3, 4, 5, 6, 7, 8};\n'
                      'int main(int argc, char** argv) {\n'
                      '  (void)argv;\n'
                      '  return dlopen("libayatana-appindicator3.so.1", RTLD_NOW) == 0 ? table[argc & 63] : 0;\n'
                      '}\n')
        web = npm_folder(os.path.join(self.folder, "web"), {"kept": {"LICENSE": "MIT License\n"}})
        for linker in ("bfd", "mold"):
            with self.subTest(linker):
                program = os.path.join(self.folder, f"loads-{linker}")
                subprocess.run(["gcc", "-O2", f"-fuse-ld={linker}", source, "-o", program], check=True)
                output = os.path.join(self.folder, f"notices-{linker}.txt")
                command = [sys.executable, SCRIPT, "--binary", program, "--own", self.folder, "--web", web,
                           "--output", output]
                result = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with open(output) as notices:
                    loaded = dict(re.findall(r"(?m)^(\S+) \S+ \(Debian package\)\nLoaded: (.*)$", notices.read()))
                self.assertEqual(loaded.get("libayatana-appindicator3-1"), "libayatana-appindicator3.so.1", loaded)
                # What that library loads in turn is there too.
                self.assertEqual(loaded.get("libdbusmenu-gtk3-4"), "libdbusmenu-gtk3.so.4", loaded)

    def test_a_production_only_tree_gives_the_notices_of_its_own_packages(self):
        # npm marks a package that only the development tree needs "dev",
        # and one that both an optional and a development dependency reach
        # (type packages such as @types/react and csstype) "devOptional":
        # neither is in the production tree, nor installed in it.
        web = npm_folder(os.path.join(self.folder, "web"), {"kept": {"LICENSE": "MIT License\n"}},
                         tooling={"tooling": {"dev": True}, "@types/react": {"devOptional": True},
                                  "csstype": {"devOptional": True}})
        output = os.path.join(self.folder, "notices.txt")
        result = self.generate(output, web=web, bundled=self.bundled_list(["node_modules/kept"]))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(output) as notices:
            titles = re.findall(r"(?m)^(\S+) \S+ \(npm package\)$", notices.read())
        self.assertEqual(titles, ["kept"])

    def test_each_gap_fails_and_leaves_no_file(self):
        licensed = {"LICENSE": "MIT License\n"}
        cases = [
            ("a linked library that no Debian package owns",
             dict(own=self.folder), "no Debian package owns " + self.build),
            ("a compiled-in header that does not exist",
             dict(compiled_in=["/usr/include/no-such-library/header.hpp"]),
             "the compiled-in header /usr/include/no-such-library/header.hpp does not exist"),
            ("a bundled package outside the production tree",
             dict(web="fixture-a", packages={"kept": licensed}, bundled=["node_modules/kept", "node_modules/tooling"]),
             "the web interface bundles node_modules/tooling, which is not in the production tree"),
            ("a production package without a licence file",
             dict(web="fixture-b", packages={"kept": licensed, "bare": {"README.md": "no licence here\n"}},
                  bundled=["node_modules/kept"]),
             "the npm package node_modules/bare has no licence file"),
        ]
        for what, options, message in cases:
            with self.subTest(what):
                options = dict(options)
                if "packages" in options:
                    options["web"] = npm_folder(os.path.join(self.folder, options["web"]), options.pop("packages"))
                    options["bundled"] = self.bundled_list(options["bundled"])
                output = os.path.join(self.folder, "notices.txt")
                result = self.generate(output, **options)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))
                self.assertFalse(os.path.exists(output + ".partial"))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    WEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
