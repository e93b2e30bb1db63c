#!/usr/bin/python3
"""Writes a ZIP archive of a folder tree (files with their modes, symlinks as links) plus
entries the tree can't hold: craft_zip.py OUT ROOT [NAME=CONTENT | NAME->TARGET ...].
NAME=CONTENT adds a file entry under any name, "../x" or "/x" included; NAME->TARGET adds a
symlink entry."""
import os
import stat
import sys
import zipfile


def add_link(archive, name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # Unix, so unzip reads the mode
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    archive.writestr(info, target)


def add_file(archive, name, content, mode=0o644):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | mode) << 16
    archive.writestr(info, content)


def add_tree(archive, root):
    for folder, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(files) + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
            path = os.path.join(folder, name)
            entry = os.path.relpath(path, root)
            if os.path.islink(path):
                add_link(archive, entry, os.readlink(path))
            else:
                with open(path, "rb") as source:
                    add_file(archive, entry, source.read(), stat.S_IMODE(os.stat(path).st_mode))


def main():
    out, root, extras = sys.argv[1], sys.argv[2], sys.argv[3:]
    with zipfile.ZipFile(out, "w") as archive:
        add_tree(archive, root)
        for extra in extras:
            if "->" in extra:
                add_link(archive, *extra.split("->", 1))
            else:
                add_file(archive, *extra.split("=", 1))


main()
