"""Counted and ARCV data archives, read, unpacked and made as kobrex does.

The archives come in two layouts: the counted layout, whose members are
coded with Wp16, and the ARCV layout (magic "ARCV"), whose members are coded
with SSZL and whose names are rewritten. This module opens either, walks its
members, reads their decoded bytes, unpacks them as the kobrex program
does, and packs and rebuilds archives as kobrex-pack does. It is a thin
layer over the shared library libkobrex: installing it needs no compiler.

    import kobrex

    with kobrex.open("pack.arcv") as archive:   # kobrex.Error: no known layout
        archive.layout                          # "arcv" or "counted"
        for m in archive:                       # members in directory order
            m.name          # str: the path below the destination, "/" between
                            # folders, as kobrex names the file
            m.stored_name   # bytes, as stored (code page 932)
            m.codec         # "sszl", "wp16" or "stored" (None when refused unread)
            m.stored_size, m.size
            m.ok            # False where kobrex refuses the member; m.problem says why
            data = m.read()                     # decoded bytes; kobrex.Error where
                                                # kobrex fails the member
            with m.open() as f:                 # streaming: a binary file object
                f.read(65536)
        archive["docs/table.csv"].read()        # a member by its name
        archive.extract("out")                  # as kobrex does; each member's outcome

    kobrex.pack("new.arcv", ["files"], layout="arcv")   # as kobrex-pack
    kobrex.rebuild("orig.arcv", "edited", "new.arcv")   # as kobrex-pack --from

Every failure raises kobrex.Error, whose text says why (for pack() every
problem found, one per line). Paths are str (or os.PathLike); the library
takes them as UTF-8 on every system.

Members of one Archive may be read (read(), open()) from several threads
at once; extract() and close() want the Archive to themselves, and each
file object from Member.open() is for one thread at a time. Separate
Archives are independent, also of one file. Error.status is one of the
STATUS_ values below.

The library never touches the process's signals: an extraction ended by
one (Ctrl-C ends Python's own way only between members) may leave a
member's temporary file (.~kb....tmp) in the destination.
"""

import ctypes
import io
import os
import sys
from typing import Iterator, List, NamedTuple, Optional, Sequence, Union

from . import _library

__all__ = ["open", "pack", "rebuild", "Archive", "Member", "Outcome", "Error", "version"]

PathType = Union[str, "os.PathLike[str]"]


class Error(Exception):
    """A failure of the library: the text says why, `status` is its kind."""

    def __init__(self, text: str, status: int = 0) -> None:
        super().__init__(text)
        self.status = status


_lib = _library.load()

# Error.status: what kind of failure (the library's kobrex_status).
STATUS_ARGUMENT = 1   # a wrong argument
STATUS_OPEN = 2       # a file that cannot be opened
STATUS_LAYOUT = 3     # no known layout, or cut short
STATUS_MEMBER = 4     # a member refused or failed
STATUS_READ = 5       # the archive cannot be read
STATUS_WRITE = 6      # an output cannot be made or written
STATUS_MEMORY = 7     # memory cannot be had
STATUS_NOT_FOUND = 8  # no member of that name
STATUS_PACK = 9       # packing found problems: the text lists them

_LAYOUTS = {1: "counted", 2: "arcv"}
_CODECS = {0: "stored", 1: "sszl", 2: "wp16", 3: None}
_OUTCOMES = {0: "written", 1: "kept", 2: "failed"}


class _CMember(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_size_t),
        ("name", ctypes.c_char_p),
        ("stored_name", ctypes.POINTER(ctypes.c_char)),
        ("stored_name_size", ctypes.c_size_t),
        ("codec", ctypes.c_int),
        ("offset", ctypes.c_uint64),
        ("stored_size", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("fate", ctypes.c_int),
        ("problem", ctypes.c_char_p),
    ]


class _CPackOptions(ctypes.Structure):
    _fields_ = [
        ("level", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("force", ctypes.c_int),
        ("stored", ctypes.c_int),
    ]


_OUTCOME_FN = _library.FUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,
                                ctypes.c_char_p)


def _declare(name: str, result, *arguments) -> None:
    function = getattr(_lib, name)
    function.restype = result
    function.argtypes = list(arguments)


_P = ctypes.c_void_p
_declare("kobrex_version", ctypes.c_char_p)
_declare("kobrex_last_error", ctypes.c_char_p)
_declare("kobrex_open", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_P))
_declare("kobrex_close", None, _P)
_declare("kobrex_archive_layout", ctypes.c_int, _P)
_declare("kobrex_member_count", ctypes.c_size_t, _P)
_declare("kobrex_archive_problem", ctypes.c_char_p, _P)
_declare("kobrex_member_at", ctypes.c_int, _P, ctypes.c_size_t, ctypes.POINTER(_CMember))
_declare("kobrex_find", ctypes.c_int, _P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t))
_declare("kobrex_reader_open", ctypes.c_int, _P, ctypes.c_size_t, ctypes.POINTER(_P))
_declare("kobrex_reader_read", ctypes.c_int, _P, ctypes.c_void_p, ctypes.c_size_t,
         ctypes.POINTER(ctypes.c_size_t))
_declare("kobrex_reader_seek", ctypes.c_int, _P, ctypes.c_uint64)
_declare("kobrex_reader_close", None, _P)
_declare("kobrex_extract", ctypes.c_int, _P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
         ctypes.c_size_t, ctypes.c_uint, _OUTCOME_FN, ctypes.c_void_p)
_declare("kobrex_pack", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p),
         ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(_CPackOptions))
_declare("kobrex_rebuild", ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
         ctypes.POINTER(_CPackOptions))


def version() -> str:
    """The version of the library, "0.1.0"."""
    return _lib.kobrex_version().decode()


def _path(path: PathType) -> bytes:
    """A path as the library takes it: UTF-8 on every system. Names that are
    no text (Linux bytes that are not UTF-8) keep their bytes."""
    text = os.fspath(path)
    raw = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
    if b"\0" in raw:
        raise ValueError(f"embedded null byte in path {text!r}")
    return raw


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "surrogateescape") if raw is not None else ""


def _check(status: int) -> None:
    if status != 0:
        raise Error(_text(_lib.kobrex_last_error()), status)


class Outcome(NamedTuple):
    """What extraction did with one member."""

    index: int
    name: str
    outcome: str  # "written", "kept" or "failed"
    problem: Optional[str]  # why it failed

    @property
    def ok(self) -> bool:
        return self.outcome != "failed"


class Member:
    """One member, as kobrex decides it. Its bytes are read from the archive
    only when asked for (read(), open())."""

    __slots__ = ("_archive", "index", "name", "stored_name", "codec", "offset", "stored_size",
                 "size", "problem")

    def __init__(self, archive: "Archive", raw: _CMember) -> None:
        self._archive = archive
        self.index: int = raw.index
        self.name: str = _text(raw.name)
        self.stored_name: bytes = ctypes.string_at(raw.stored_name, raw.stored_name_size)
        self.codec: Optional[str] = _CODECS.get(raw.codec)
        self.offset: int = raw.offset
        self.stored_size: int = raw.stored_size
        self.size: int = raw.size
        self.problem: Optional[str] = _text(raw.problem) if raw.problem is not None else None

    @property
    def ok(self) -> bool:
        """False where kobrex refuses the member (`problem` says why)."""
        return self.problem is None

    def open(self) -> "io.BufferedReader":
        """A binary file object of the decoded bytes, read as they are asked
        for, and seekable: a seek decodes again from the nearest checkpoint
        (one per MiB decoded so far). kobrex.Error where kobrex refuses the
        member."""
        return io.BufferedReader(_MemberStream(self._archive._handle_for_use(), self.index,
                                               self.size),
                                 buffer_size=1 << 18)

    def read(self) -> bytes:
        """All the decoded bytes, `size` of them: up to 4 GiB, whatever the
        archive is (a damaged or hostile one may declare that much); check
        `size`, or read through open(), where that matters. Coded data that
        ends before the member's size is followed by zeros, as in the file
        kobrex writes. kobrex.Error where kobrex refuses the member or the
        archive cannot be read."""
        reader = _open_reader(self._archive._handle_for_use(), self.index)
        try:
            data, address = _new_bytes(self.size)
            got = ctypes.c_size_t(0)
            if self.size:
                _check(_lib.kobrex_reader_read(reader, address, self.size, ctypes.byref(got)))
            if got.value != self.size:
                raise Error(f"{self.name}: {got.value} of {self.size} bytes read")
            return bytes(data) if isinstance(data, bytearray) else data
        finally:
            _lib.kobrex_reader_close(reader)

    def __repr__(self) -> str:
        state = "ok" if self.ok else f"refused: {self.problem}"
        return f"<kobrex.Member {self.name!r} {self.codec} {self.stored_size}->{self.size} {state}>"


if sys.implementation.name == "cpython":
    _bytes_of_size = ctypes.pythonapi.PyBytes_FromStringAndSize
    _bytes_of_size.restype = ctypes.py_object
    _bytes_of_size.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _bytes_address = ctypes.pythonapi.PyBytes_AsString
    _bytes_address.restype = ctypes.c_void_p
    _bytes_address.argtypes = [ctypes.py_object]


if sys.platform.startswith("linux"):
    _madvise = ctypes.CDLL(None, use_errno=True).madvise
    _madvise.restype = ctypes.c_int
    _madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
else:
    _madvise = None
_HUGE_PAGE = 2 << 20
_MADV_HUGEPAGE = 14


def _ask_for_huge_pages(address: int, size: int) -> None:
    """Large pages for the whole pages of a large new buffer, where the
    system gives them on request (Linux): a member of 100 MiB then costs
    fifty page faults instead of twenty-five thousand, which otherwise take
    longer than decoding it."""
    # Only buffers the C library maps apart (above its largest threshold),
    # never a part of its heap.
    if _madvise is None or size < 16 * _HUGE_PAGE:
        return
    start = (address + _HUGE_PAGE - 1) & ~(_HUGE_PAGE - 1)
    end = (address + size) & ~(_HUGE_PAGE - 1)
    if end > start:
        _madvise(start, end - start, _MADV_HUGEPAGE)  # only a hint: a refusal changes nothing


def _new_bytes(size: int):
    """A bytes object of `size` bytes not shared yet, and the address the
    library fills it at: the decoded bytes go straight into what read()
    returns, with no copy (CPython; elsewhere a bytearray, copied once)."""
    if sys.implementation.name == "cpython":
        data = _bytes_of_size(None, size)
        address = _bytes_address(data)
        _ask_for_huge_pages(address, size)
        return data, address
    data = bytearray(size)
    return data, ctypes.addressof((ctypes.c_char * max(size, 1)).from_buffer(data)) if size else None


def _open_reader(archive: int, index: int) -> int:
    reader = _P()
    _check(_lib.kobrex_reader_open(archive, index, ctypes.byref(reader)))
    return reader.value


class _MemberStream(io.RawIOBase):
    """The decoded bytes of one member, read on demand."""

    def __init__(self, archive: int, index: int, size: int) -> None:
        super().__init__()
        self._reader = _open_reader(archive, index)
        self._size = size
        self._position = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Anywhere in the member: decoding starts again from the nearest
        checkpoint before it (one per MiB decoded so far), not the start."""
        if self._reader is None:
            raise ValueError("I/O operation on closed file")
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self._size}[whence]
        position = base + offset
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        _check(_lib.kobrex_reader_seek(self._reader, position))
        self._position = position
        return position

    def readinto(self, buffer) -> int:
        if self._reader is None:
            raise ValueError("I/O operation on closed file")
        view = memoryview(buffer).cast("B")
        if len(view) == 0:
            return 0
        window = (ctypes.c_char * len(view)).from_buffer(view)
        got = ctypes.c_size_t(0)
        _check(_lib.kobrex_reader_read(self._reader, window, len(view), ctypes.byref(got)))
        self._position += got.value
        return got.value

    def close(self) -> None:
        if self._reader is not None:
            _lib.kobrex_reader_close(self._reader)
            self._reader = None
        super().close()


class Archive:
    """An open archive: its layout and members. Close it (or use `with`)."""

    def __init__(self, path: PathType) -> None:
        self._handle: Optional[int] = None
        handle = _P()
        _check(_lib.kobrex_open(_path(path), ctypes.byref(handle)))
        self._handle = handle.value
        self.path = os.fspath(path)
        self.layout: str = _LAYOUTS[_lib.kobrex_archive_layout(self._handle)]
        problem = _lib.kobrex_archive_problem(self._handle)
        # What made the directory unsound, as kobrex reports it (its members
        # up to there are walked); None when sound.
        self.problem: Optional[str] = _text(problem) if problem is not None else None
        self._members: Optional[List[Member]] = None

    def _handle_for_use(self) -> int:
        if self._handle is None:
            raise ValueError("the archive is closed")
        return self._handle

    @property
    def members(self) -> List[Member]:
        """Every member, in directory order."""
        if self._members is None:
            handle = self._handle_for_use()
            raw = _CMember()
            members = []
            for index in range(_lib.kobrex_member_count(handle)):
                _check(_lib.kobrex_member_at(handle, index, ctypes.byref(raw)))
                members.append(Member(self, raw))
            self._members = members
        return self._members

    def __iter__(self) -> Iterator[Member]:
        return iter(self.members)

    def __len__(self) -> int:
        return len(self.members)

    def __getitem__(self, key: Union[str, int]) -> Member:
        """A member by its name (as Member.name) or its index. KeyError when
        no member has the name."""
        if isinstance(key, int):
            return self.members[key]
        index = ctypes.c_size_t(0)
        status = _lib.kobrex_find(self._handle_for_use(), _path(key), ctypes.byref(index))
        if status == STATUS_NOT_FOUND:
            raise KeyError(key)
        _check(status)
        return self.members[index.value]

    def __contains__(self, name: object) -> bool:
        """True when a member is named `name` (as Member.name)."""
        if not isinstance(name, str):
            return False
        try:
            self[name]
            return True
        except (KeyError, ValueError):
            return False

    def extract(self, destination: PathType = ".", members: Optional[Sequence[Union[Member, str, int]]] = None,
                keep: bool = False, check: bool = False) -> List[Outcome]:
        """Writes the members (all of them, or those given by Member, name or
        index) below `destination`, as kobrex does: the folder and its
        missing parents are made, each member goes to a temporary file moved
        into place once complete, a member whose name would leave the
        destination is refused. With `keep`, what stands at a member's path
        is kept. Returns each member's Outcome; with `check`, raises
        kobrex.Error when any failed. kobrex.Error when the destination
        cannot be made."""
        handle = self._handle_for_use()
        chosen = None
        count = 0
        if isinstance(members, (str, int, Member)):
            members = [members]
        if members is not None:
            indexes = [self._index_of(m) for m in members]
            count = len(indexes)
            chosen = (ctypes.c_size_t * max(count, 1))(*indexes)
        outcomes: List[Outcome] = []
        names = self.members

        raised: List[BaseException] = []

        def tell(_context, index, outcome, problem):
            # An exception cannot pass through the library: it is kept, and
            # raised once extraction returns (a KeyboardInterrupt included).
            try:
                outcomes.append(Outcome(index, names[index].name, _OUTCOMES[outcome],
                                        _text(problem) if problem is not None else None))
            except BaseException as error:  # noqa: BLE001 - raised below
                raised.append(error)

        callback = _OUTCOME_FN(tell)
        status = _lib.kobrex_extract(handle, _path(destination), chosen, count, 1 if keep else 0,
                                     callback, None)
        if raised:
            raise raised[0]
        if status != 0 and (check or status != STATUS_MEMBER):
            raise Error(_text(_lib.kobrex_last_error()), status)
        return outcomes

    def _index_of(self, member: Union[Member, str, int]) -> int:
        if isinstance(member, Member):
            return member.index
        if isinstance(member, int):
            if not 0 <= member < len(self.members):
                raise IndexError(member)
            return member
        return self[member].index

    def close(self) -> None:
        if self._handle is not None:
            _lib.kobrex_close(self._handle)
            self._handle = None

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<kobrex.Archive {self.path!r} {self.layout}>"


def open(path: PathType) -> Archive:  # noqa: A001 - the module's own open
    """Opens an archive of either layout and reads its directory.
    kobrex.Error when it cannot be opened or is of no known layout."""
    return Archive(path)


def _options(level: Optional[int], threads: int, force: bool, stored: bool) -> _CPackOptions:
    if level is not None and not (isinstance(level, int) and 1 <= level <= 9):
        raise ValueError(f"level must be 1 to 9, not {level!r}")
    if not (isinstance(threads, int) and 0 <= threads <= 1024):
        raise ValueError(f"threads must be 0 (one per processor) to 1024, not {threads!r}")
    return _CPackOptions(level or 0, threads, 1 if force else 0, 1 if stored else 0)


def pack(out: PathType, inputs: Sequence[PathType], layout: str = "arcv", *,
         level: Optional[int] = None, threads: int = 0, force: bool = False,
         stored: bool = False) -> None:
    """Makes the archive `out` from files and folders, as kobrex-pack does:
    a folder packs what it holds. `layout` is "arcv" or "counted"; `level`
    1 (fastest) to 9 (smallest, the default); `stored` stores the members
    uncoded; `force` replaces `out`. Every problem is found before anything
    is written: kobrex.Error lists them all."""
    if layout not in ("arcv", "counted"):
        raise ValueError(f"layout must be 'arcv' or 'counted', not {layout!r}")
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    encoded = [_path(p) for p in inputs]
    array = (ctypes.c_char_p * max(len(encoded), 1))(*encoded)
    options = _options(level, threads, force, stored)
    _check(_lib.kobrex_pack(_path(out), array, len(encoded), 2 if layout == "arcv" else 1,
                            ctypes.byref(options)))


def rebuild(original: PathType, folder: PathType, out: PathType, *, force: bool = False) -> None:
    """Rebuilds `original` as `out` with the files kobrex unpacked it to in
    `folder`, some of them changed, as kobrex-pack --from does: unchanged
    members are kept as they are stored. kobrex.Error lists every problem."""
    options = _options(None, 0, force, False)
    _check(_lib.kobrex_rebuild(_path(original), _path(folder), _path(out), ctypes.byref(options)))
