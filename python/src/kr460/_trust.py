"""Whether a control module may be loaded, by the rules the kr460 host keeps.

Loading a module runs its code in this process, so nobody but the caller
and root may have been able to put it there or change what its path leads
to. The path is walked from "/" one entry at a time by descriptors: every
folder on the way (those a symbolic link leads through too), every link and
the module itself must belong to the caller's effective user or root; no
folder may be writable by group or others unless it has the sticky bit (as
/tmp); the module must be a regular file not writable by group or others.
The module is then loaded through the checked folder's descriptor
(/proc/self/fd/N/NAME), never through its path again, so that swapping
folders after the check changes nothing.
"""

from __future__ import annotations

import errno
import os
import stat
from typing import List, Optional, Tuple

# As the kernel counts links followed in one lookup.
_MAX_LINKS = 40


class Untrusted(OSError):
    """A module refused by the rules; the message names the file and why."""


def _trusted_owner(st: os.stat_result) -> bool:
    return st.st_uid in (os.geteuid(), 0)


def _not_theirs(st: os.stat_result) -> str:
    return " belongs to uid %d, not to you or root; refused" % st.st_uid


def _join(folder: str, name: str) -> str:
    return ("" if folder == "/" else folder) + "/" + name


def _parent(path: str) -> str:
    slash = path.rfind("/")
    return "/" if slash <= 0 else path[:slash]


def _split(path: str) -> List[str]:
    return [p for p in path.split("/") if p]


class _Walk:
    def __init__(self, named: str) -> None:
        self.named = named
        self.folder = -1
        self.folder_path = "/"
        self.links = 0

    def close(self) -> None:
        if self.folder >= 0:
            os.close(self.folder)
            self.folder = -1

    def _failed(self, entry: str, err: int) -> Untrusted:
        return Untrusted(err, "cannot open %s: %s: %s" % (self.named, entry, os.strerror(err)))

    def _check_folder(self, fd: int, path: str) -> None:
        st = os.fstat(fd)
        if not _trusted_owner(st):
            raise Untrusted("the folder %s of %s%s" % (path, self.named, _not_theirs(st)))
        if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH) and not st.st_mode & stat.S_ISVTX:
            raise Untrusted("the folder %s of %s is writable by group or others; refused"
                            % (path, self.named))

    def root(self) -> None:
        self.close()
        self.folder = os.open("/", os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
        self.folder_path = "/"
        self._check_folder(self.folder, "/")

    def step(self, name: str, rest: List[str]) -> Optional[Tuple[int, str, str]]:
        """Steps onto `name`; (folder fd, name, path) once on the module."""
        if name == ".":
            return None
        up = name == ".."
        entry = _parent(self.folder_path) if up else _join(self.folder_path, name)
        flags = os.O_PATH | os.O_CLOEXEC | (os.O_DIRECTORY if up else os.O_NOFOLLOW)
        try:
            fd = os.open(name, flags, dir_fd=self.folder)
        except OSError as e:
            raise self._failed(entry, e.errno or errno.EIO) from None
        keep = False
        try:
            st = os.fstat(fd)
            if stat.S_ISLNK(st.st_mode):
                if not _trusted_owner(st):
                    raise Untrusted("the link %s of %s%s" % (entry, self.named, _not_theirs(st)))
                self.links += 1
                if self.links > _MAX_LINKS:
                    raise self._failed(entry, errno.ELOOP)
                target = os.readlink(name, dir_fd=self.folder)
                rest[:0] = _split(target)
                if target.startswith("/"):
                    self.root()
                return None
            if stat.S_ISDIR(st.st_mode):
                if not rest:
                    raise Untrusted("%s is not a regular file; refused" % self.named)
                self._check_folder(fd, entry)
                self.close()
                self.folder, self.folder_path, keep = fd, entry, True
                return None
            if rest:
                raise self._failed(entry, errno.ENOTDIR)
            if not stat.S_ISREG(st.st_mode):
                raise Untrusted("%s is not a regular file; refused" % self.named)
            file = self.named if self.named.endswith(" " + entry) else "%s (%s)" % (self.named,
                                                                                   entry)
            if not _trusted_owner(st):
                raise Untrusted(file + _not_theirs(st))
            if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
                raise Untrusted(file + " is writable by group or others; refused")
            folder, self.folder = self.folder, -1
            return folder, name, entry
        finally:
            if not keep:
                os.close(fd)


def open_trusted(path: str, what: str = "the module") -> Tuple[int, str, str]:
    """Walks `path` (a relative one from the working directory): the checked
    folder's descriptor (the caller closes it), the file's name in it, and
    its absolute path with every link resolved. Raises Untrusted naming the
    file, folder or link and the rule it breaks."""
    absolute = path if path.startswith("/") else _join(os.getcwd(), path)
    walk = _Walk("%s %s" % (what, absolute))
    try:
        walk.root()
        rest = _split(absolute)
        while rest:
            found = walk.step(rest.pop(0), rest)
            if found is not None:
                return found
        raise Untrusted("%s %s is not a regular file; refused" % (what, absolute))
    finally:
        walk.close()


def path_through_folder(folder: int, name: str) -> str:
    """The name that reaches the checked file through its folder's
    descriptor, for the dynamic loader."""
    return "/proc/self/fd/%d/%s" % (folder, name)
