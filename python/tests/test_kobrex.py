"""The Python package as a script uses it, over the library of the build
(PYTHONPATH=<build>/python)."""

import io
import os
import pydoc
import struct
import threading

import pytest

import kobrex

SAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "samples")


def sample_files():
    """The files the sample archives hold: name below the folder -> bytes."""
    root = os.path.join(SAMPLES, "files")
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return files


def counted_archive(entries, data):
    """A counted archive: the header, 36-byte entries (name field, offset,
    stored size, unpacked size), then `data`."""
    directory = b"".join(
        name.ljust(24, b"\0") + struct.pack("<III", offset, size, unpacked)
        for name, offset, size, unpacked in entries)
    total = 16 + len(directory) + len(data)
    return struct.pack("<IIII", len(entries), total, 0, 0) + directory + data


# A literal, then a match of length 5 at distance 1: "ABABABABABAB".
ABAB = bytes.fromhex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00")


@pytest.mark.parametrize("archive_name,layout", [("sample.arcv", "arcv"),
                                                 ("sample.counted", "counted")])
def test_members_read_as_the_files_they_were_packed_from(archive_name, layout):
    files = sample_files()
    with kobrex.open(os.path.join(SAMPLES, archive_name)) as archive:
        assert archive.layout == layout
        assert archive.problem is None
        assert sorted(m.name for m in archive) == sorted(files)
        for m in archive:
            assert m.ok and m.problem is None
            assert m.codec == ("sszl" if layout == "arcv" else "wp16")
            assert m.size == len(files[m.name])
            assert m.read() == files[m.name]
            # Streaming, in chunks of every size, gives the same bytes.
            for chunk in (1, 7, 100, 65536):
                with m.open() as f:
                    parts = []
                    while True:
                        part = f.read(chunk)
                        if not part:
                            break
                        parts.append(part)
                assert b"".join(parts) == files[m.name]
            assert archive[m.name].index == m.index
        with pytest.raises(KeyError):
            archive["no/such/member"]


def test_damaged_archives_read_their_good_members_and_fail_the_bad_ones(tmp_path):
    data = ABAB + b"as it is"
    path = tmp_path / "damaged.bin"
    path.write_bytes(counted_archive([
        (b"dir\\a.bin", 196, 16, 12),
        (b"..\\evil", 196, 16, 12),
        (b"outside.bin", 1 << 20, 16, 12),
        (b"stored.txt", 212, 8, 0xFFFFFFFF),
        (b"longer.bin", 196, 16, 16),  # the coded data makes 12: zeros follow
    ], data))
    with kobrex.open(path) as archive:
        members = list(archive)
        assert [m.name for m in members] == ["dir/a.bin", "../evil", "outside.bin", "stored.txt",
                                             "longer.bin"]
        assert [m.ok for m in members] == [True, False, False, True, True]
        assert members[0].read() == b"ABABABABABAB"
        assert members[0].stored_name == b"dir\\a.bin"
        assert members[3].read() == b"as it is" and members[3].codec == "stored"
        assert members[4].read() == b"ABABABABABAB" + bytes(4)
        for bad in members[1:3]:
            assert bad.codec is None
            with pytest.raises(kobrex.Error) as raised:
                bad.read()
            assert bad.problem in str(raised.value)
        assert "leaves the destination" in members[1].problem
        assert "outside the archive" in members[2].problem
        outcomes = archive.extract(tmp_path / "out")
        assert [o.outcome for o in outcomes] == ["written", "failed", "failed", "written",
                                                 "written"]
        with pytest.raises(kobrex.Error):
            archive.extract(tmp_path / "again", check=True)
    assert sorted(os.listdir(tmp_path / "out")) == ["dir", "longer.bin", "stored.txt"]
    assert not (tmp_path / "evil").exists()


@pytest.mark.parametrize("content,words", [
    (b"no archive at all, only some words of text", "not an archive of a known layout"),
    (b"", "not an archive of a known layout"),
    (None, "missing.bin"),
])
def test_what_is_no_archive_raises_an_error_that_says_why(tmp_path, content, words):
    path = tmp_path / "missing.bin"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(kobrex.Error) as raised:
        kobrex.open(path)
    assert words in str(raised.value)


def test_a_directory_that_ends_early_is_opened_with_its_problem(tmp_path):
    path = tmp_path / "count.bin"
    raw = bytearray(counted_archive([(b"a.txt", 52, 1, 0xFFFFFFFF)], b"x"))
    raw[0:4] = struct.pack("<I", 9)  # more entries than the file holds
    path.write_bytes(bytes(raw))
    with kobrex.open(path) as archive:
        assert len(archive) == 0
        assert archive.problem == "its entry count (9) does not fit the archive"


def test_extraction_keeps_or_replaces_and_takes_chosen_members(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "readme.txt").write_bytes(b"mine")
    with kobrex.open(os.path.join(SAMPLES, "sample.arcv")) as archive:
        outcomes = archive.extract(out, members=["readme.txt"], keep=True)
        assert [(o.name, o.outcome) for o in outcomes] == [("readme.txt", "kept")]
        assert (out / "readme.txt").read_bytes() == b"mine"
        assert not (out / "title.dds").exists()
        outcomes = archive.extract(out)
        assert all(o.ok for o in outcomes) and len(outcomes) == 3
    assert (out / "readme.txt").read_bytes() == sample_files()["readme.txt"]


def test_pack_lists_every_problem_and_rebuild_takes_the_changes(tmp_path):
    with pytest.raises(kobrex.Error) as raised:
        kobrex.pack(tmp_path / "new.arcv", [tmp_path / "missing-one", tmp_path / "missing-two"])
    assert "missing-one" in str(raised.value) and "missing-two" in str(raised.value)
    assert not (tmp_path / "new.arcv").exists()

    files = tmp_path / "files"
    (files / "sub").mkdir(parents=True)
    (files / "a.txt").write_bytes(b"line of text\n" * 1000)
    (files / "sub" / "b.txt").write_bytes(b"unchanged")
    kobrex.pack(tmp_path / "orig.bin", [files], layout="counted", level=1)
    with pytest.raises(kobrex.Error) as raised:
        kobrex.pack(tmp_path / "orig.bin", [files], layout="counted")
    assert "already exists" in str(raised.value)
    with kobrex.open(tmp_path / "orig.bin") as archive:
        assert archive.layout == "counted"
        archive.extract(tmp_path / "edit", check=True)
    (tmp_path / "edit" / "a.txt").write_bytes(b"translated")
    kobrex.rebuild(tmp_path / "orig.bin", tmp_path / "edit", tmp_path / "new.bin")
    with kobrex.open(tmp_path / "new.bin") as archive:
        assert archive["a.txt"].read() == b"translated"
        assert archive["sub/b.txt"].read() == b"unchanged"


def test_archives_on_threads_are_independent(tmp_path):
    files = sample_files()
    failures = []

    def work():
        try:
            for _ in range(20):
                with kobrex.open(os.path.join(SAMPLES, "sample.counted")) as archive:
                    for m in archive:
                        if m.read() != files[m.name]:
                            failures.append(m.name)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_help_teaches_the_module():
    text = pydoc.render_doc(kobrex, renderer=pydoc.plaintext)
    for words in ("kobrex.open(", "m.read()", "archive.extract(", "kobrex.pack(",
                  "kobrex.rebuild("):
        assert words in text
    assert isinstance(kobrex.open(os.path.join(SAMPLES, "sample.arcv")).members[0].open(),
                      io.BufferedReader)


def test_member_files_seek_anywhere(tmp_path):
    data = b"".join(b"line %d of a long member\n" % k for k in range(150000))  # 3.7 MB
    (tmp_path / "files").mkdir()
    (tmp_path / "files" / "long.txt").write_bytes(data)
    kobrex.pack(tmp_path / "long.arcv", [tmp_path / "files"], level=1)
    with kobrex.open(tmp_path / "long.arcv") as archive, archive["long.txt"].open() as f:
        assert f.seekable()
        f.seek(0, io.SEEK_END)
        assert f.tell() == len(data)
        for offset in (len(data) // 2, 5, (1 << 20) - 3, len(data) - 10, 3 << 20, 0):
            f.seek(offset)
            assert f.read(1000) == data[offset:offset + 1000]
            assert f.tell() == min(offset + 1000, len(data))
        f.seek(-10, io.SEEK_END)
        assert f.read() == data[-10:]
        assert f.read() == b""


def test_an_exception_in_extraction_is_raised_once_it_returns(tmp_path, monkeypatch):
    calls = []

    def interrupted(*fields):
        calls.append(fields)
        if len(calls) == 2:
            raise KeyboardInterrupt
        return original(*fields)

    original = kobrex.Outcome
    monkeypatch.setattr(kobrex, "Outcome", interrupted)
    with kobrex.open(os.path.join(SAMPLES, "sample.arcv")) as archive:
        with pytest.raises(KeyboardInterrupt):
            archive.extract(tmp_path / "out")


@pytest.mark.parametrize("call,kind", [
    (lambda: kobrex.open("sample.arcv\0junk"), ValueError),
    (lambda: kobrex.pack("x.arcv", ["a\0b"]), ValueError),
    (lambda: kobrex.pack("x.arcv", ["files"], level=0), ValueError),
    (lambda: kobrex.pack("x.arcv", ["files"], level=2 ** 40), ValueError),
    (lambda: kobrex.pack("x.arcv", ["files"], layout="zip"), ValueError),
])
def test_wrong_arguments_are_refused_before_the_library(call, kind):
    with pytest.raises(kind):
        call()


def test_names_and_single_members(tmp_path):
    with kobrex.open(os.path.join(SAMPLES, "sample.arcv")) as archive:
        assert "readme.txt" in archive and "nothing" not in archive
        assert 99 not in archive and 0 not in archive
        outcomes = archive.extract(tmp_path / "one", members="readme.txt")
        assert [o.name for o in outcomes] == ["readme.txt"]
