#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
#
# architecture_lists.py CMAKE TREE
#
# Every list of architectures the tree's documents and build files write
# out by hand is one the table of architectures makes
# (cmake/HeapfillArchitectures.cmake): every row, the rows with a kernel
# guest, those without, or the cross-built rows.  A paragraph (a table, a
# block of comments) that names three rows or more, by any name a row goes
# by (its processor, Debian's and the image's names, its cross compiler's
# triplet), names one of those sets, so that a new row, or a row that
# gains or loses its kernel, fails here until every such list says so.
import re
import subprocess
import sys
from pathlib import Path

cmake, tree = sys.argv[1], Path(sys.argv[2])

# What is read: the pages, the manual pages, and the build's and tests'
# CMake and shell files; not the table itself, the presets it makes, nor
# the changelog, whose entries name what each release had.
documents = sorted(
    {*tree.glob("*.md"), *tree.glob("docs/*.md"), *tree.glob("man/*.in"),
     *tree.glob("CMakeLists.txt"), *tree.glob("*/CMakeLists.txt"), *tree.glob("cmake/**/*.cmake"),
     *tree.glob("tests/*.cmake"),
     *tree.glob("tests/**/*.sh"), tree / ".ci/run", tree / "heapfill.spec"}
    - {tree / "CHANGELOG.md", tree / "cmake/HeapfillArchitectures.cmake"})


def field(name):
    said = subprocess.run([cmake, "-D", "FIELD=" + name, "-P",
                           str(tree / "cmake/HeapfillArchitectures.cmake")],
                          capture_output=True, text=True, check=True)
    return said.stderr.split()


processors = field("processor")
rows = {}
for at, (debian, oci, triplet, kernel) in enumerate(
        zip(field("DEBIAN"), field("OCI"), field("TRIPLET"), field("KERNEL"))):
    processor = processors[at]
    names = {processor, processor.replace("_", "-"), debian, oci.split("/")[0]}
    if triplet != "-":
        names.add(triplet.split("-")[0])
    rows[processor] = {"names": names, "kernel": kernel != "-", "cross": triplet != "-"}

sets = {
    "every row": set(rows),
    "the rows with a kernel guest": {r for r in rows if rows[r]["kernel"]},
    "the rows without one": {r for r in rows if not rows[r]["kernel"]},
    "the cross-built rows": {r for r in rows if rows[r]["cross"]},
}
patterns = {r: re.compile("|".join(r"(?<![A-Za-z0-9])" + re.escape(n) + r"(?![A-Za-z0-9])"
                                   for n in sorted(info["names"])))
            for r, info in rows.items()}

failures = 0
lists = 0
for document in documents:
    text = document.read_text()
    line = 1
    for paragraph in re.split(r"(\n\s*\n)", text):
        named = {r for r, pattern in patterns.items() if pattern.search(paragraph)}
        if len(named) >= 3:
            lists += 1
            if named not in sets.values():
                failures += 1
                nearest = min(sets.items(), key=lambda s: len(s[1] ^ named))
                print(f"FAILED: {document.relative_to(tree)}:{line}: the paragraph names "
                      f"{', '.join(sorted(named))}, which is no set of the table's rows; "
                      f"{nearest[0]} would add {', '.join(sorted(nearest[1] - named)) or 'none'} "
                      f"and leave out {', '.join(sorted(named - nearest[1])) or 'none'}")
        line += paragraph.count("\n")
print(f"{lists} lists of architectures in {len(documents)} files, each to be one the table makes")
sys.exit(1 if failures else 0)
