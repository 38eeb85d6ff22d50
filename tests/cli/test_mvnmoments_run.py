"""mvnmoments-run from the outside: values, the same bits for every way of splitting a run
(threads, batch ranges, MPI ranks over shared memory and TCP), and the failures a user meets.

Environment: MVNMOMENTS_RUN (the tool), MVNMOMENTS_RUN_WITH_MPI=1 when it was built with MPI.
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

TOOL = os.environ["MVNMOMENTS_RUN"]
WITH_MPI = os.environ.get("MVNMOMENTS_RUN_WITH_MPI") == "1" and shutil.which("mpirun")
# As root Open MPI's mpirun refuses to start without these; --oversubscribe allows more
# ranks than cores.
MPIRUN = ["mpirun", "--oversubscribe"] + (["--allow-run-as-root"] if os.geteuid() == 0 else [])

SIGMA4 = [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]]
MU4 = [0.5, -1, 0.25, 1]
# 5000 terms in 5 blocks; with a fifth coordinate 20000 terms in 20 blocks.
FIVE_BLOCKS = {"function": "normprodmux", "mu": MU4, "sigma": SIGMA4, "exponents": [9, 9, 9, 9]}
TWENTY_BLOCKS = {"function": "normprodmux", "mu": MU4 + [0.5],
                 "sigma": [row + [0] for row in SIGMA4] + [[0, 0, 0, 0, 1]], "exponents": [9, 9, 9, 9, 3]}


def run(*args, **kwargs):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=120, **kwargs)


@pytest.fixture
def problem(tmp_path):
    def write(content, name="problem.json"):
        path = tmp_path / name
        path.write_text(content if isinstance(content, str) else json.dumps(content))
        return path
    return write


# Closed forms: E[x1^2 x2^2] = s11 s22 + 2 s12^2; E[x1 x2] = s12 + mu1 mu2; E[x^4] for
# N(1, 1) is 10; E[x'x x'Dx] = tr I tr D + 2 tr D; a mean per coordinate, in order.
@pytest.mark.parametrize("content, value", [
    ({"function": "normprod", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}, "8"),
    ({"function": "normprodx", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}, "8"),
    ({"function": "normprodmu", "mu": [1, 2], "sigma": [[2, 1], [1, 3]], "exponents": [1, 1]}, "3"),
    ({"function": "normprodmux", "mu": [1, 2], "sigma": [[1, 0], [0, 1]], "exponents": [0, 2]}, "5"),
    ({"function": "normprodmux", "mu": [1], "sigma": [[1]], "exponents": [4]}, "10"),
    ({"function": "formprod", "a": [[[1, 0], [0, 1]], [[1, 0], [0, 2]]], "exponents": [1, 1]}, "12"),
    ({"function": "formprodmu", "mu": [1], "a": [[[1]]], "exponents": [2]}, "10"),
    ({"function": "normprodx", "sigma": [[1]], "exponents": [3]}, "0"),
    # x ~ N(0, Sigma): E[x'Ax] = tr(A Sigma), Sigma the symmetric part of the given one;
    # x ~ N(1, 2): E[x^4] = mu^4 + 6 mu^2 s^2 + 3 s^4 = 25.
    ({"function": "formprod", "a": [[[1, 0], [0, 2]]], "sigma": [[2, 1], [-1, 3]], "exponents": [1]}, "8"),
    ({"function": "formprodmu", "mu": [1], "a": [[[1]]], "sigma": [[2]], "exponents": [2], "precision": "exact"}, "25"),
    # A bare number is a 1-by-1 matrix or a vector of one: E[x^2] = 2 for N(0, 2), E[x^4] = 25
    # for N(1, 2), E[(2x^2)^2] = 4·3·4^2 for N(0, 4), E[2x^2·3x^2] = 6·10 for N(1, 1).
    ({"function": "normprodx", "sigma": 2, "exponents": [2]}, "2"),
    ({"function": "normprodmux", "mu": 1, "sigma": 2, "exponents": 4}, "25"),
    ({"function": "formprod", "a": 2, "sigma": 4, "exponents": [2]}, "192"),
    ({"function": "formprodmu", "mu": [1], "a": [2, 3], "exponents": [1, 1]}, "60"),
])
def test_known_values(problem, content, value):
    result = run(problem(content))
    assert result.returncode == 0, result.stderr
    assert result.stdout == value + "\n"


def test_every_split_of_one_process_gives_the_same_bits(problem, tmp_path):
    path = problem(TWENTY_BLOCKS)
    one = run("--threads", 1, path)
    assert one.returncode == 0 and float(one.stdout) > 0
    for threads in (4, 0):
        assert run("--threads", threads, path).stdout == one.stdout
    schedule = dict(line.split() for line in run("--schedule", path).stdout.splitlines())
    assert schedule["blocks"] == "20" and len(schedule["fingerprint"]) == 16
    # Batch jobs of uneven ranges, the last one running past the end, combined in any order.
    files = []
    for first, last in ((0, 3), (3, 4), (4, 17), (17, 40)):
        files.append(tmp_path / f"part{first}.json")
        assert run("--blocks", f"{first}:{last}", "--out", files[-1], path).returncode == 0
    assert run(path, "--combine", *reversed(files)).stdout == one.stdout
    # The same moment from the Python package (blocked schedule) where it is built.
    try:
        import mvnmoments
    except ImportError:
        return
    p = TWENTY_BLOCKS
    assert f"{mvnmoments.normprodmux(p['mu'], p['sigma'], p['exponents'], threads=3):.17g}\n" == one.stdout
    # Without --threads the terms are summed in sequence, as the Python function does by default.
    assert f"{mvnmoments.normprodmux(p['mu'], p['sigma'], p['exponents']):.17g}\n" == run(path).stdout
    # Also where LAPACK's dsyev enters: both hosts must use one and the same.
    import numpy as np
    a = [[[2, 1, 0], [1, 3, 1], [0, 1, 4]], [[1, 0, 0.5], [0, -1, 0], [0.5, 0, 2]], [[1, 1, 1], [1, 1, 2], [1, 2, 0]]]
    form = {"function": "formprodmu", "mu": [1, -0.5, 0.25], "a": a, "exponents": [4, 5, 3]}
    expected = mvnmoments.formprodmu(form["mu"], np.array(a, dtype=float), [4, 5, 3], threads=2)
    assert run("--threads", 2, problem(form, "form.json")).stdout == f"{expected:.17g}\n"


def test_combine_refuses_partials_that_do_not_belong(problem, tmp_path):
    path = problem(FIVE_BLOCKS)
    other = problem(dict(FIVE_BLOCKS, mu=[0.5, -1, 0.25, 2]), "other.json")
    summed = problem(dict(FIVE_BLOCKS, function="normprodmu"), "summed.json")  # in binary64
    head, tail, foreign, binary64 = tmp_path / "head", tmp_path / "tail", tmp_path / "foreign", tmp_path / "binary64"
    run("--blocks", "0:2", "--out", head, path)
    run("--blocks", "2:5", "--out", tail, path)
    run("--blocks", "2:5", "--out", foreign, other)
    run("--blocks", "2:5", "--out", binary64, summed)
    for files, message in (([head, foreign], "fingerprint"), ([head], "blocks [2, 5) are missing"),
                           ([head, tail, tail], "given twice"),
                           ([head, binary64], f"{binary64}: partial sums of normprodmu, not of normprodmux")):
        result = run(path, "--combine", *files)
        assert result.returncode == 1 and "mvnmoments:partials" in result.stderr and message in result.stderr
        assert result.stdout == ""
    broken = tmp_path / "broken"
    broken.write_text(tail.read_text()[:-20])
    result = run(path, "--combine", head, broken)
    assert result.returncode == 2 and "not a partials file" in result.stderr
    assert not list(tmp_path.glob("*.partial"))  # no half-written files left behind


@pytest.mark.parametrize("content, message", [
    ("{\"function\": \"normprod\",", "not valid JSON"),
    ("[1, 2]", "expected an object"),
    ({"sigma": [[1]], "exponents": [2]}, "missing \"function\""),
    ({"function": "normprodz", "sigma": [[1]], "exponents": [2]}, "unknown function \"normprodz\""),
    ({"function": "normprod", "exponents": [2]}, "missing \"sigma\""),
    ({"function": "normprod", "sigma": [[2, 1], [1]], "exponents": [2, 2]}, "sigma[1] has 1 entries; expected 2"),
    ({"function": "normprod", "sigma": [[2, "1"], [1, 3]], "exponents": [2, 2]}, "sigma[0][1] is not a number"),
    ({"function": "normprod", "sigma": [[1]], "exponents": [2, 2]}, "exponents has 2 elements; expected 1"),
    ({"function": "normprod", "mu": [1], "sigma": [[1]], "exponents": [2]}, "\"mu\" is not an input of normprod"),
    ({"function": "normprodmu", "sigma": [[1]], "exponents": [2]}, "missing \"mu\""),
    ({"function": "normprod", "sigma": [[1]], "exponent": [2]}, "unknown key \"exponent\""),
    ({"function": "formprod", "a": [[[1]], [[1, 0], [0, 1]]], "exponents": [1, 1]}, "a[1] has 2 rows; expected 1"),
    ({"function": "formprod", "a": [[1]], "exponents": [1]}, "a[0][0] is not a list"),
    ({"function": "formprod", "a": [[[1]]], "sigma": [[1, 0], [0, 1]], "exponents": [1]},
     "sigma has 2 rows; expected 1"),
    ({"function": "formprod", "a": [[[1, 0], [0, 1]]], "sigma": 2, "exponents": [1]},
     "sigma is a number, a 1-by-1 matrix; expected 2 rows"),
    ({"function": "normprod", "sigma": [[1, 0], [0, 1]], "exponents": 2}, "exponents is a number; expected a list of 2"),
    # A precision the function does not offer is a wrong file, as a wrong key is.
    ({"function": "formprod", "a": [[[1]]], "exponents": [1], "precision": "double"},
     '"precision": formprod does not offer "double"; it offers "quad" or "exact"'),
])
def test_a_malformed_file_is_named_with_what_is_wrong(problem, content, message):
    path = problem(content)
    result = run(path)
    assert result.returncode == 2
    assert result.stdout == ""
    assert str(path) in result.stderr and message in result.stderr


def refused(result, *names):
    """A file refused as a wrong input: status 2, mvnmoments:file, no result, the names in the message."""
    assert result.returncode == 2 and result.stdout == "", result.stderr
    assert "mvnmoments:file" in result.stderr and all(str(name) in result.stderr for name in names), result.stderr


VALID = {"function": "normprodx", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}  # E[x1^2 x2^2] = 8


# Only regular files of at most 256 MiB are read, and each is read to its end and no further:
# a directory, a device or a FIFO is refused before a byte is read (a FIFO without a writer
# would block, /dev/zero never ends), a file beyond the cap before it is read at all.
@pytest.mark.parametrize("make, message", [
    (lambda d: d, "not a regular file (a directory)"),
    (lambda d: "/dev/zero", "not a regular file (a character device)"),
    (lambda d: (os.mkfifo(d / "fifo"), d / "fifo")[1], "not a regular file (a FIFO)"),
    (lambda d: (open(d / "big.json", "w").truncate((256 << 20) + 1), d / "big.json")[1], "more than the 256 MiB"),
], ids=["directory", "device", "fifo", "beyond the cap"])
def test_only_regular_files_within_the_cap_are_read(tmp_path, make, message):
    path = make(tmp_path)
    valid = tmp_path / "valid.json"
    valid.write_text(json.dumps(VALID))
    for result in (run(path), run(valid, "--combine", path)):
        refused(result, path, message)


# A matrix's storage is allocated for the entries the file holds, not for the square its row
# count promises (60000 one-entry rows asked for 29 GB); the lists of the file cost some 16
# bytes per number at most, so that a file of short tokens cannot ask for more than a few
# times its size: 64 MiB of zeros are read within 1 GiB.
@pytest.mark.parametrize("rows, message", [
    ("[1]," * 59999 + "[1]", "sigma[0] has 1 entries; expected 60000"),
    ("[" + "0," * 2**25 + "0]", "sigma[0] has 33554433 entries; expected 1"),
    ("[]," * (2**20 + 5) + "[]", "sigma[1048575] is one list more than the 1048576"),
], ids=["rows promise a square", "one long row", "many lists"])
def test_memory_follows_the_file_not_what_it_promises(problem, rows, message):
    import resource
    path = problem('{"function": "normprod", "sigma": [' + rows + '], "exponents": [2]}')
    limit = 1 << 30  # the address space of the run, so that a reservation beyond it fails
    result = subprocess.run([TOOL, str(path)], capture_output=True, text=True, timeout=120,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    refused(result, path, message)


# What nlohmann's parse would let through or fail on with another identifier is refused,
# naming the file and the element: numbers beyond binary64 (an infinity after rounding; a
# number that rounds to 0 is a double like any other), a key given twice (nlohmann kept the
# last), bytes after a NUL (its lexer stopped there), nesting deeper than 32 lists, objects
# and strings where these files hold none.
@pytest.mark.parametrize("text, message", [
    ('{"function": "normprodx", "sigma": [[2, 1], [1, 1e999]], "exponents": [2, 2]}',
     "sigma[1][1] is 1e999, a number beyond the range of binary64"),
    ('{"function": "normprodx", "sigma": [[2, 1], [1, 3]], "exponents": [2, -1e400]}',
     "exponents[1] is -1e400, a number beyond"),
    ('{"function": "formprod", "a": [[[1]], [[' + "1" * 400 + ']]], "exponents": [1, 1]}', "a[1][0][0] is 1111"),
    ('{"function": "normprodx", "sigma": [[1]], "exponents": [2], "sigma": [[4]]}', '"sigma" is given twice'),
    ('{"function": "normprodx", "sigma": [[1]], "exponents": [2], "\\u0073igma": [[4]]}', '"sigma" is given twice'),
    ('{"function": "normprodx", "sigma": [[1]], "exponents": [2]}\u0000{"exponents": [4]}', "a NUL byte at byte 59"),
    ('{"function": "normprodx", "sigma": [[1]], "exponents": [2]} 1', "not valid JSON"),
    ('{"function": "normprodx", "sigma": ' + "[" * 33 + "]" * 33 + ', "exponents": [2]}', "deeper than 32 levels"),
    ('{"function": "normprodx", "sigma": [[1, {}]], "exponents": [2]}', "sigma[0][1] is an object"),
    ('{"function": {"name": "normprodx"}, "sigma": [[1]], "exponents": [2]}', "function is an object"),
], ids=["overflow", "negative overflow", "long integer", "duplicate", "escaped duplicate", "after a NUL",
        "after the document", "deep", "object in a list", "object as a member"])
def test_what_json_parsers_disagree_on_is_refused(problem, text, message):
    path = problem(text.replace("\\u0000", "\0"))
    refused(run(path), path, message)


def test_the_bits_of_valid_files_stay(problem):
    # White space after the document, a byte order mark, a number that rounds to 0, 2.0 for 2.
    for i, text in enumerate(['{"function": "normprodx", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}\n\n  ',
                              '\ufeff{"function": "normprodx", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}',
                              '{"function": "normprodx", "sigma": [[2, 1e-999], [1e-999, 3]], "exponents": [2, 2.0]}']):
        result = run(problem(text, f"valid{i}.json"))
        assert result.returncode == 0 and result.stdout == ("8\n" if i < 2 else "6\n"), result.stderr


# The fields of a partials file that are read are checked for their type before their value.
@pytest.mark.parametrize("change, message", [
    (lambda d: dict(d, version="2"), '"version" is a string, not a whole number'),
    (lambda d: dict(d, version=2.0), '"version" is 2.0, not a whole number'),
    (lambda d: dict(d, version=18446744073709551615), "another format version"),
    (lambda d: dict(d, format=5), "not a partials file of mvnmoments-run"),
    (lambda d: json.dumps(d)[:-1] + ', "version": 1}', '"version" is given twice'),
    (lambda d: json.dumps(d).replace(f'"version": {d["version"]}', '"version": 2e999'), "version is 2e999, a number beyond"),
    # Version 2 had no digest of its fields: its files are refused, not trusted.
    (lambda d: dict(d, version=2), "another format version (this mvnmoments-run reads version 3; evaluate its blocks"),
    (lambda d: {k: v for k, v in d.items() if k != "digest"}, 'no "digest" string'),
    # A field added is no field of the file: refused, not passed over unread.
    (lambda d: dict(d, note="job 0"), 'unknown field "note"'),
    (lambda d: dict(d, partials2=d["partials"]), 'unknown field "partials2"'),
], ids=["version string", "version 2.0", "version beyond int64", "format number", "version twice", "overflow",
        "version 2", "no digest", "a field added", "a second partials"])
def test_a_partials_file_of_another_shape_is_refused(problem, tmp_path, change, message):
    path = problem(VALID)
    part = tmp_path / "part"
    assert run("--blocks", "0:1", "--out", part, path).returncode == 0
    changed = change(json.loads(part.read_text()))
    part.write_text(changed if isinstance(changed, str) else json.dumps(changed))
    refused(run(path, "--combine", part), part, message)


# Every field is covered by the file's digest: a file changed anywhere, however plausibly (the
# range of the next job, another problem's fingerprint), is refused rather than combined.
@pytest.mark.parametrize("field, value", [
    ("function", "normprodx"), ("fingerprint", "0123456789abcdef"), ("first", 1), ("last", 4), ("library", "0.0.1"),
    ("digest", "0123456789abcdef"),
])
def test_a_partials_file_changed_anywhere_is_refused(problem, tmp_path, field, value):
    path = problem(FIVE_BLOCKS)
    part = tmp_path / "part"
    assert run("--blocks", "0:5", "--out", part, path).returncode == 0
    assert run(path, "--combine", part).stdout == run("--threads", 1, path).stdout
    content = json.loads(part.read_text())
    assert content[field] != value
    part.write_text(json.dumps(dict(content, **{field: value}), indent=1))
    result = run(path, "--combine", part)
    assert result.returncode == 1 and result.stdout == "", result.stderr
    assert f"mvnmoments:partials: {part}: its digest does not match its fields" in result.stderr


def test_a_cut_partials_file_names_the_file(problem, tmp_path):
    path = problem(VALID)
    part = tmp_path / "part"
    assert run("--blocks", "0:1", "--out", part, path).returncode == 0
    content = json.loads(part.read_text())
    part.write_text(json.dumps(dict(content, partials=content["partials"][:40])))
    result = run(path, "--combine", part)
    assert result.returncode == 1 and "mvnmoments:partials" in result.stderr and f"{part}: " in result.stderr


def device(path):
    """A node of the null device of our own: a build that replaced devices must not replace /dev/null."""
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    import stat
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    return path


# --out replaces only nothing or a regular file that is not the problem file (compared as
# files: a hard link is the same file); the checks come before the work, so that nothing is
# written, and no FILE.partial is left behind whatever fails.
@pytest.mark.parametrize("make, message", [
    (lambda d, p: p, "the same file as the input"),
    (lambda d, p: (os.link(p, d / "hard"), d / "hard")[1], "the same file as the input"),
    (lambda d, p: (os.symlink(d / "elsewhere", d / "link"), d / "link")[1], "a symbolic link, not a regular file"),
    (lambda d, p: (os.mkfifo(d / "fifo"), d / "fifo")[1], "a FIFO, not a regular file"),
    (lambda d, p: device(d / "null"), "a character device, not a regular file"),
    (lambda d, p: d, "a directory, not a regular file"),
    (lambda d, p: (os.symlink(d / "elsewhere", d / "out.partial"), d / "out")[1], "out.partial: a symbolic link"),
    (lambda d, p: (os.rename(p, d / "p.partial"), d / "p")[1], "p.partial: the same file as the input"),
], ids=["problem file", "hard link", "symlink", "fifo", "device", "directory", "symlink at FILE.partial",
        "problem at FILE.partial"])
def test_out_replaces_only_a_regular_file_that_is_no_input(tmp_path, make, message):
    problem_path = tmp_path / "problem.json"
    problem_path.write_text(json.dumps(VALID))
    out = make(tmp_path, problem_path)
    if not problem_path.exists():
        problem_path = tmp_path / "p.partial"
    before = {p.name: (p.lstat().st_mode, p.read_bytes() if p.is_file() else None) for p in tmp_path.iterdir()}
    refused(run("--blocks", "0:1", "--out", out, problem_path), out, message)
    assert {p.name: (p.lstat().st_mode, p.read_bytes() if p.is_file() else None) for p in tmp_path.iterdir()} == before


def test_a_failed_write_leaves_no_partial_file(problem, tmp_path):
    import resource

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # write then fails with EFBIG
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

    path, out = problem(VALID), tmp_path / "out"
    result = subprocess.run([TOOL, "--blocks", "0:1", "--out", str(out), str(path)], capture_output=True, text=True,
                            timeout=120, preexec_fn=small_files)
    refused(result, "out.partial: cannot be written")
    assert not list(tmp_path.glob("out*"))
    # A FILE.partial a killed job left is replaced; a regular FILE is.
    (tmp_path / "out.partial").write_text("left by a killed job")
    out.write_text("an older result")
    assert run("--blocks", "0:1", "--out", out, path).returncode == 0
    assert json.loads(out.read_text())["format"] == "mvnmoments-partials" and not list(tmp_path.glob("*.partial"))


@pytest.mark.parametrize("args, message", [
    ([], "no problem file"),
    (["--threads", "two", "p.json"], "--threads takes a whole number"),
    (["--threads", "9007199254740993", "p.json"], "or 0 for every core; got 9007199254740993"),  # as written
    (["--blocks", "0:2", "p.json"], "--blocks and --out go together"),
    (["--blocks", "5:2", "--out", "x", "p.json"], "B must not be less than A"),
    (["--frobnicate", "p.json"], "unknown option --frobnicate"),
    (["missing.json"], "missing.json: cannot be opened"),
    (["--version=1"], "--version takes no value"),
    # --info tells of a moment's sum, and --schedule sums nothing.
    (["--schedule", "--info", "p.json"], "--schedule goes with no --info"),
])
def test_a_wrong_command_line_says_what_is_wrong(args, message):
    result = run(*args)
    assert result.returncode == 2 and message in result.stderr


# --schedule refuses what the run refuses, with the same message, before a schedule is printed:
# the weights of the walk for s = 124 leave 128 bits (2·C(124, 61)·62 > 2^127), and those
# for four exponents of 40 too, a million terms into the sum.

@pytest.mark.parametrize("content, identifier", [
    ({"function": "normprodx", "sigma": [[1]], "exponents": [-2]}, "mvnmoments:exponent"),
    ({"function": "normprodx", "sigma": [[1]], "exponents": [124]}, "mvnmoments:overflow"),
    ({"function": "normprodx", "sigma": SIGMA4, "exponents": [40, 40, 40, 40]}, "mvnmoments:overflow"),
    ({"function": "formprod", "a": [[[1, 0], [0, 1]]], "sigma": [[1, 2], [2, 1]], "exponents": [2]},
     "mvnmoments:covariance"),
])
def test_a_failed_evaluation_exits_with_its_identifier(problem, content, identifier):
    path = problem(content)
    result = run(path)
    assert result.returncode == 1 and identifier in result.stderr and result.stdout == ""
    assert run("--schedule", path).stderr == result.stderr


def test_help():
    result = run("--help")
    assert result.returncode == 0 and "usage: mvnmoments-run" in result.stdout


def test_version_is_the_librarys():
    version = (pathlib.Path(__file__).parents[2] / "VERSION").read_text().split()[0]
    result = run("--version")
    assert result.returncode == 0 and result.stdout == f"mvnmoments-run {version}\n" and result.stderr == ""


def test_dash_is_the_standard_output_of_out_and_the_standard_input_of_combine(problem, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    path = problem(FIVE_BLOCKS)
    written = run("--blocks", "0:5", "--out", "-", path)
    assert written.returncode == 0 and json.loads(written.stdout)["format"] == "mvnmoments-partials"
    combined = run(path, "--combine", "-", input=written.stdout)
    assert combined.returncode == 0 and combined.stdout == run("--threads", 1, path).stdout, combined.stderr
    assert not (tmp_path / "-").exists() and not (tmp_path / "-.partial").exists()
    # The standard input is read once.
    for args in (["-", "--combine", "-"], [path, "--combine", "-", "-"]):
        result = run(*args, input=written.stdout)
        assert result.returncode == 2 and "the standard input (-) is read once" in result.stderr


def test_the_problem_from_standard_input(problem, tmp_path):
    assert run("-", input=json.dumps(VALID)).stdout == "8\n"
    # Its blocks and their combination, the problem read from the standard input each time.
    text, part = json.dumps(FIVE_BLOCKS), tmp_path / "part"
    assert run("--blocks", "0:5", "--out", part, "-", input=text).returncode == 0
    assert run("-", "--combine", part, input=text).stdout == run("--threads", 1, problem(FIVE_BLOCKS)).stdout
    refused(run("-", input='{"function": "normprod", "sigma": [[1]], "exponents": [2, 2]}'),
            "standard input: exponents has 2 elements")
    # --out replaces no file that the standard input reads.
    path = problem(VALID)
    with open(path) as stdin:
        refused(run("--blocks", "0:1", "--out", path, "-", stdin=stdin), path, "the same file as the standard input")
    assert json.loads(path.read_text()) == VALID
    if WITH_MPI:  # every rank reads the problem, and mpirun gives the standard input to rank 0 only
        ranks = subprocess.run(MPIRUN + ["-np", "2", TOOL, "-"], capture_output=True, text=True, timeout=120,
                               stdin=subprocess.DEVNULL)
        assert ranks.returncode == 2 and 'not "-"' in ranks.stderr


mpi = pytest.mark.skipif(not WITH_MPI, reason="mvnmoments-run was built without MPI, or mpirun is missing")


def mpirun(np, path, *options):
    return subprocess.run(MPIRUN + [*options, "-np", str(np), TOOL, str(path)], capture_output=True, text=True,
                          timeout=300)


@mpi
@pytest.mark.parametrize("content", [TWENTY_BLOCKS, FIVE_BLOCKS], ids=["20 blocks", "5 blocks"])
def test_any_number_of_ranks_gives_the_bits_of_one_process(problem, content):
    path = problem(content)
    one = run("--threads", 1, path).stdout
    for np in (1, 2, 3, 4, 7):
        result = mpirun(np, path)
        assert result.returncode == 0, result.stderr
        assert result.stdout == one, f"{np} ranks"
    # Over TCP on the loopback interface instead of shared memory.
    result = mpirun(3, path, "--mca", "pml", "ob1", "--mca", "btl", "tcp,self", "--mca", "btl_tcp_if_include", "lo")
    assert result.returncode == 0, result.stderr
    assert result.stdout == one


@mpi
def test_a_wrong_file_under_mpirun_fails_once(problem):
    result = mpirun(3, problem({"function": "normprod", "sigma": [[1]], "exponents": [2, 2]}))
    assert result.returncode != 0 and result.stdout == ""
    assert result.stderr.count("exponents has 2 elements") == 1


@mpi
def test_a_killed_rank_gives_no_result(problem):
    # About ten seconds of work per rank; one of them is killed after one second.
    path = problem({"function": "normprodmux", "mu": [0.5] * 7, "sigma": [[1 if i == j else 0.1 for j in range(7)] for i in range(7)],
                    "exponents": [9] * 7})
    job = subprocess.Popen(MPIRUN + ["-np", "2", TOOL, str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    ranks = []
    deadline = time.monotonic() + 30
    while len(ranks) < 2 and time.monotonic() < deadline:
        time.sleep(0.1)
        listed = subprocess.run(["pgrep", "-P", str(job.pid)], capture_output=True, text=True).stdout.split()
        ranks = [int(pid) for pid in listed]
    assert len(ranks) == 2, "the ranks did not start"
    time.sleep(1.0)
    assert job.poll() is None, "the run ended before a rank could be killed"
    os.kill(ranks[1], signal.SIGKILL)
    out, _ = job.communicate(timeout=60)
    assert job.returncode != 0
    assert out == ""


@mpi
def test_ranks_that_read_different_problems_are_refused_before_the_work(problem, tmp_path):
    same, other = problem(FIVE_BLOCKS), problem(dict(FIVE_BLOCKS, mu=[0.5, -1, 0.25, 2]), "other.json")
    wrapper = tmp_path / "rank.sh"
    wrapper.write_text(f'#!/bin/sh\n[ "$OMPI_COMM_WORLD_RANK" = 1 ] && exec "{TOOL}" "{other}"\nexec "{TOOL}" "{same}"\n')
    wrapper.chmod(0o755)
    result = subprocess.run(MPIRUN + ["-np", "3", str(wrapper)], capture_output=True, text=True, timeout=120)
    assert result.returncode != 0 and result.stdout == ""
    assert "fingerprints differ" in result.stderr


CORPUS = json.loads((__import__("pathlib").Path(__file__).parents[1] / "reference" / "corpus_normal.json").read_text())


def test_exact_precision_is_correctly_rounded_on_the_corpus(problem):
    import struct
    for i, case in enumerate(CORPUS):
        content = {"function": "normprodmux" if case["mu"] else "normprodx", "sigma": case["sigma"],
                   "exponents": case["exponents"], "precision": "exact"}
        if case["mu"]:
            content["mu"] = case["mu"]
        result = run(problem(content, f"case{i}.json"))
        assert result.returncode == 0, result.stderr
        got = float(result.stdout)
        expected = struct.unpack(">d", bytes.fromhex(case["exact_hex"]))[0]
        assert got == expected or (got != got and expected != expected), (i, case["class"])


def test_exact_precision_in_blocks_and_its_info(problem, tmp_path):
    path = problem(dict(FIVE_BLOCKS, precision="exact"))
    whole = run("--info", path)
    assert whole.returncode == 0 and whole.stdout.splitlines()[1:] == ["error_bound 0", "cancellation_bits 0",
                                                                    "method exact"]
    moment = whole.stdout.splitlines()[0]
    assert run("--threads", 3, path).stdout == moment + "\n"
    files = []
    for first, last in ((0, 1), (1, 100)):
        files.append(tmp_path / f"exact{first}")
        assert run("--blocks", f"{first}:{last}", "--out", files[-1], path).returncode == 0
    assert run(path, "--combine", *files).stdout == moment + "\n"
    # Partials of the quad sum do not combine into the exact moment.
    quad = tmp_path / "quad"
    assert run("--blocks", "0:100", "--out", quad, problem(FIVE_BLOCKS, "quad.json")).returncode == 0
    mixed = run(path, "--combine", quad)
    assert mixed.returncode == 1 and "mvnmoments:partials" in mixed.stderr
    wrong = run(problem(dict(FIVE_BLOCKS, precision="fast"), "wrong.json"))
    assert wrong.returncode == 2 and "mvnmoments:file" in wrong.stderr and "precision" in wrong.stderr
    form = run(problem({"function": "formprod", "a": [[[1]], [[1e-17]]], "exponents": [1, 1], "precision": "exact"},
                       "form.json"))
    assert form.returncode == 0 and float(form.stdout) == 3e-17


def test_a_result_with_few_certain_digits_warns_on_stderr(problem):
    cancelled = {"function": "normprodx", "sigma": [[1e17, 0], [0, 1e-17]], "exponents": [2, 2]}
    result = run(problem(cancelled))
    assert result.returncode == 0 and "mvnmoments:inaccurate" in result.stderr and "\"precision\": \"exact\"" in result.stderr
    for quiet in (dict(cancelled, precision="exact"), {"function": "normprodx", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}):
        result = run(problem(quiet, "quiet.json"))
        assert result.returncode == 0 and result.stderr == ""
    lost = {"function": "formprod", "a": [[[1]], [[1e-17]]], "exponents": [1, 1]}  # 1 + 1e-17 is 1: the sum gives 0
    result = run(problem(lost, "lost.json"))
    assert result.returncode == 0 and "mvnmoments:inaccurate" in result.stderr
    result = run(problem({"function": "formprod", "a": [[[2, 1], [1, 3]]], "exponents": [2]}, "plain.json"))
    assert result.returncode == 0 and result.stdout.startswith("55") and result.stderr == ""


@mpi
def test_exact_precision_under_mpirun(problem):
    path = problem(dict(TWENTY_BLOCKS, precision="exact"))
    one = run(path).stdout
    assert mpirun(3, path).stdout == one


FORMS = [c for c in json.loads((__import__("pathlib").Path(__file__).parents[1] / "reference" /
                                "corpus_forms.json").read_text()) if c["sigma"] is not None]


def test_exact_precision_with_a_covariance_is_correctly_rounded_on_the_corpus(problem):
    import struct
    assert len(FORMS) == 124
    for i, case in enumerate(FORMS):
        content = {key: case[key] for key in ("function", "mu", "sigma", "a", "exponents") if case[key] is not None}
        result = run(problem(dict(content, precision="exact"), f"case{i}.json"))
        assert result.returncode == 0, result.stderr
        got = float(result.stdout)
        expected = struct.unpack(">d", bytes.fromhex(case["exact_hex"]))[0]
        assert got == expected, (i, case["class"])


# 4·6·4/2 = 48 terms in 6 blocks.
A3 = [[[2, 1, 0], [1, 3, 1], [0, 1, 4]], [[1, 0, 0.5], [0, -1, 0], [0.5, 0, 2]], [[1, 1, 1], [1, 1, 2], [1, 2, 0]]]
WITH_SIGMA = {"function": "formprodmu", "mu": [1, -0.5, 0.25], "a": A3, "exponents": [3, 5, 3],
              "sigma": [[2, 0.5, 0], [0.5, 1, 0.25], [0, 0.25, 3]]}


def test_a_covariance_in_blocks_gives_the_bits_of_the_whole(problem, tmp_path):
    path = problem(WITH_SIGMA)
    one = run("--threads", 1, path)
    assert one.returncode == 0 and run("--threads", 4, path).stdout == one.stdout
    files = []
    for first, last in ((0, 2), (2, 3), (3, 40)):
        files.append(tmp_path / f"part{first}")
        assert run("--blocks", f"{first}:{last}", "--out", files[-1], path).returncode == 0
    assert run(path, "--combine", *reversed(files)).stdout == one.stdout
    # Sigma enters the fingerprint: the identity's partials do not combine into it.
    identity = {key: value for key, value in WITH_SIGMA.items() if key != "sigma"}
    foreign = tmp_path / "identity"
    assert run("--blocks", "0:40", "--out", foreign, problem(identity, "identity.json")).returncode == 0
    mixed = run(path, "--combine", foreign)
    assert mixed.returncode == 1 and "mvnmoments:partials" in mixed.stderr
    try:
        import mvnmoments
        import numpy as np
    except ImportError:
        return
    a = np.array(A3, dtype=float)  # the (p, n, n) stack of the forms, as the file's list of matrices
    expected = mvnmoments.formprodmu(WITH_SIGMA["mu"], a, [3, 5, 3], sigma=WITH_SIGMA["sigma"], threads=2)
    assert one.stdout == f"{expected:.17g}\n"


@mpi
def test_a_covariance_under_mpirun(problem):
    for content in (WITH_SIGMA, dict(WITH_SIGMA, precision="exact")):
        path = problem(content)
        one = run("--threads", 1, path).stdout
        for np in (2, 5):
            result = mpirun(np, path)
            assert result.returncode == 0 and result.stdout == one, result.stderr


def test_all_prints_every_moment_below_the_exponents(problem, tmp_path):
    """"all": true prints a line per moment, column-major: the exponents, then the value with
    17 digits, each the single run's; blocks and ranks refuse it."""
    content = {"function": "normprodmux", "mu": [1, 2], "sigma": [[2, 1], [1, 3]], "exponents": [2, 1],
               "precision": "exact", "all": True}
    result = run(problem(content))
    assert result.returncode == 0, result.stderr
    lines = [line.split() for line in result.stdout.splitlines()]
    assert [line[:2] for line in lines] == [["0", "0"], ["1", "0"], ["2", "0"], ["0", "1"], ["1", "1"], ["2", "1"]]
    for a1, a2, value in lines:
        single = dict(content, exponents=[int(a1), int(a2)])
        del single["all"]
        assert run(problem(single, "single.json")).stdout.strip() == value
    # E[x1^2 x2] = mu2 (s11 + mu1^2) + 2 s12 mu1 = 2 * 3 + 2 = 8
    assert lines[-1][2] == "8"
    for args in (["--schedule"], ["--blocks", "0:1", "--out", tmp_path / "p.bin"]):
        refused = run(*args, problem(content))
        assert refused.returncode == 2 and "one moment" in refused.stderr
    assert "true or false" in run(problem(dict(content, all=1))).stderr
    if WITH_MPI:
        ranks = subprocess.run(MPIRUN + ["-np", "2", TOOL, str(problem(content))], capture_output=True, text=True,
                               timeout=120)
        assert ranks.returncode != 0 and "without mpirun" in ranks.stderr
