"""Every example of README.md and docs/*.md, run as it is written.

The examples are the code blocks (indented or fenced) of those files, told apart by their
first line:

    >>> ...      a Python session: run as a doctest (whitespace normalized)
    >> ...       an Octave session: run in octave-cli with the plug-ins on the path
    $ ...        a shell session (continuation lines "> "), with mvnmoments-run on PATH
    > ...        an R session (continuation lines "+ "), with the installed package
    ```c, ```cpp (or ```c++)   a whole program, compiled against an install of the build
                               into a scratch prefix (through pkg-config) and run

In a session, the lines after a command up to the next command are its output, compared with
what the command prints (stdout and stderr together) after all runs of white space are made
one space; a command shown without output must print nothing. Each file's sessions of one
language are one session, in the order of the file. A program must compile without warnings
and exit with status 0, and every line of it that prints to stdout carries what it prints in
a comment at its end (`printf("%g\\n", m); /* 8 */`); the program must print exactly those.

A block that is not meant to run (a fragment, a cluster's command line) has the line
`<!-- not run -->` (or `<!-- not run: why -->`) as the last non-blank line before it
(docs/dev/documentation.md). Blocks that are no session and no program (a bare command
line, a file's contents) are not run.

The environment names what was built (the test is registered in tests/CMakeLists.txt):
MVNMOMENTS_SOURCE_DIR, MVNMOMENTS_BUILD_DIR, MVNMOMENTS_CMAKE; MVNMOMENTS_OCTAVE_CLI and
MVNMOMENTS_OCTAVE_PLUGINS; MVNMOMENTS_RUN; PYTHONPATH for the Python package (this script's
interpreter runs the Python sessions); CC and CXX; MVNMOMENTS_R_LIBRARY, a library with the
installed R package (else R's own). A host that was not built, and R without the installed
package, is skipped with a message; anything else missing is a failure.
"""

import dataclasses
import doctest
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

NOT_RUN = re.compile(r"^<!--\s*not run(:.*)?-->$")
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*([^\s`]*)")
PRINTING = re.compile(r"(?<![fs])printf\s*\(|\bputs\s*\(|std::cout\b")
TRAILING_COMMENT = re.compile(r"(?:/\*\s*(.*?)\s*\*/|//\s*(.*?))\s*$")
MARK = "@@@mvnmoments-docs-example@@@"
TIMEOUT = 600


@dataclasses.dataclass
class Block:
    path: pathlib.Path
    line: int  # of the block's first line of code, from 1
    language: str  # python, octave, shell, r, c, cpp
    lines: list

    def where(self, offset=0):
        return f"{self.path.name}:{self.line + offset}"


@dataclasses.dataclass
class Command:
    line: int  # offset in its block
    text: str
    expected: str


def dedent(lines):
    width = min((len(line) - len(line.lstrip(" ")) for line in lines if line.strip()), default=0)
    return [line[width:] for line in lines]


def session_language(first):
    for prefix, language in ((">>> ", "python"), (">> ", "octave"), ("$ ", "shell"), ("> ", "r")):
        if first.startswith(prefix):
            return language
    return None


def blocks_of(path):
    """The blocks of a Markdown file that are sessions or programs, and those marked not run."""
    text = path.read_text(encoding="utf-8").split("\n")
    found, skipped = [], []

    def last_nonblank(index):
        for previous in reversed(text[:index]):
            if previous.strip():
                return previous.strip()
        return ""

    def add(start, language, lines):
        if language is None:
            return
        block = Block(path, start + 1, language, lines)
        (skipped if NOT_RUN.match(last_nonblank(start)) else found).append(block)

    i = 0
    while i < len(text):
        fence = FENCE.match(text[i])
        if fence:
            indent, marker, info = fence.groups()
            end = i + 1
            while end < len(text) and not text[end].strip().startswith(marker):
                end += 1
            lines = dedent(text[i + 1:end])
            language = {"c": "c", "cpp": "cpp", "c++": "cpp"}.get(info.lower())
            first = next((line for line in lines if line.strip()), "")
            add(i, language or session_language(first), lines)
            i = end + 1
            continue
        # An indented block: lines indented by four spaces or more after a blank line (inside a
        # list item, its content's indent plus four), up to the next line indented less.
        if text[i].startswith("    ") and text[i].strip() and (i == 0 or not text[i - 1].strip()):
            end = i
            while end < len(text) and (text[end].startswith("    ") or not text[end].strip()):
                end += 1
            while end > i and not text[end - 1].strip():
                end -= 1
            lines = dedent(text[i:end])
            add(i, session_language(lines[0]), lines)
            i = end
            continue
        i += 1
    return found, skipped


def commands_of(block, prompt, continuation):
    """The commands of a session and the output shown after each."""
    commands = []
    for offset, line in enumerate(block.lines):
        if line.startswith(prompt) or line == prompt.rstrip():
            commands.append(Command(offset, line[len(prompt):], ""))
        elif continuation and commands and not commands[-1].expected and (
                line.startswith(continuation) or line == continuation.rstrip()):
            commands[-1].text += "\n" + line[len(continuation):]
        elif not commands:
            raise ValueError(f"{block.where(offset)}: output before the first command")
        else:
            commands[-1].expected += line + "\n"
    return commands


def normalized(text):
    return " ".join(text.split())


def split_marked(output, count):
    """The output of each of count commands, each preceded by a marker line with its index."""
    parts = re.split(rf"^{re.escape(MARK)} (\d+)\n", output, flags=re.M)
    pieces = [""] * count
    for k in range(1, len(parts) - 1, 2):
        pieces[int(parts[k])] += parts[k + 1]
    return parts[0], pieces


class Run:

    def __init__(self, scratch):
        self.scratch = pathlib.Path(scratch)
        self.failures = []
        self.counts = {}
        self.skips = []
        self.prefix = None

    def fail(self, where, message):
        self.failures.append(f"{where}: {message}")

    def count(self, language):
        self.counts[language] = self.counts.get(language, 0) + 1

    def compare(self, block, commands, outputs, language):
        for command, actual in zip(commands, outputs):
            if normalized(actual) != normalized(command.expected):
                self.fail(block.where(command.line), f"{command.text.splitlines()[0]}\n"
                          f"  shown:   {normalized(command.expected)!r}\n  printed: {normalized(actual)!r}")
            self.count(language)

    # Python: doctest, in this interpreter, one namespace for a file.
    def python(self, path, blocks):
        globs = {"__name__": "__docs__"}
        parser = doctest.DocTestParser()
        for block in blocks:
            test = parser.get_doctest("\n".join(block.lines) + "\n", globs, block.where(), str(path), block.line - 1)
            runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
            report = []
            runner.run(test, out=report.append, clear_globs=False)
            if runner.failures:
                self.fail(block.where(), "".join(report))
            for _ in test.examples:
                self.count("python")

    # Octave: the commands of a file in one octave-cli, each in a try block, each output
    # after a marker.
    def octave(self, path, blocks):
        octave, plugins = os.environ.get("MVNMOMENTS_OCTAVE_CLI"), os.environ.get("MVNMOMENTS_OCTAVE_PLUGINS")
        if not octave or not plugins:
            self.skips.append(f"{path.name}: {len(blocks)} Octave session(s): the Octave plug-ins were not built")
            return
        sessions = [(block, commands_of(block, ">> ", None)) for block in blocks]
        everything = [c for _, commands in sessions for c in commands]
        script = ["more off"]
        for k, command in enumerate(everything):
            script += [f'fflush (stdout); printf ("%s\\n", "{MARK} {k}"); fflush (stdout);', "try", command.text,
                       "catch err", 'printf ("error: %s\\n", err.message);', "end"]
        script.append("fflush (stdout);")
        file = self.scratch / f"octave_{path.stem}.m"
        file.write_text("\n".join(script) + "\n")
        result = subprocess.run([octave, "--norc", "--no-history", "--quiet", "--path", plugins, str(file)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT,
                                cwd=self.scratch)
        self.sessions_compared(sessions, result.stdout, "octave", result.returncode)

    def sessions_compared(self, sessions, output, language, status):
        head, pieces = split_marked(output, sum(len(c) for _, c in sessions))
        if head.strip() or status != 0:
            block = sessions[0][0]
            self.fail(block.where(), f"the {language} session ended with status {status}: {head.strip()}")
        k = 0
        for block, commands in sessions:
            self.compare(block, commands, pieces[k:k + len(commands)], language)
            k += len(commands)

    # R: the commands of a file in one Rscript, printed as R's top level prints them.
    def r(self, path, blocks):
        rscript = shutil.which("Rscript")
        environment = dict(os.environ)
        library = os.environ.get("MVNMOMENTS_R_LIBRARY")
        if library:
            environment["R_LIBS"] = library
        if not rscript:
            self.skips.append(f"{path.name}: {len(blocks)} R session(s): Rscript not found")
            return
        probe = subprocess.run([rscript, "--vanilla", "-e", "library(mvnmoments)"], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skips.append(f"{path.name}: {len(blocks)} R session(s): the R package mvnmoments is not installed "
                              "(R CMD INSTALL build/mvnmoments_<version>.tar.gz, or MVNMOMENTS_R_LIBRARY=<library>)")
            return
        sessions = [(block, commands_of(block, "> ", "+ ")) for block in blocks]
        everything = [c for _, commands in sessions for c in commands]
        script = []
        for k, command in enumerate(everything):
            script += [f'cat("{MARK} {k}\\n")',
                       f'.docs <- tryCatch(withVisible(eval(parse(text = r"---({command.text})---"), envir = globalenv())),'
                       ' error = function(e) { cat("Error: ", conditionMessage(e), "\\n", sep = ""); NULL })',
                       "if (!is.null(.docs) && .docs$visible) print(.docs$value)"]
        file = self.scratch / f"r_{path.stem}.R"
        file.write_text("\n".join(script) + "\n")
        result = subprocess.run([rscript, "--vanilla", str(file)], env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT, cwd=self.scratch)
        self.sessions_compared(sessions, result.stdout, "r", result.returncode)

    # The shell: each command in bash, in one scratch folder for a file, mvnmoments-run on PATH.
    def shell(self, path, blocks):
        run = os.environ.get("MVNMOMENTS_RUN")
        if not run:
            self.skips.append(f"{path.name}: {len(blocks)} shell session(s): mvnmoments-run was not built")
            return
        folder = self.scratch / f"shell_{path.stem}"
        folder.mkdir()
        environment = dict(os.environ)
        environment["PATH"] = str(pathlib.Path(run).parent) + os.pathsep + environment["PATH"]
        for block in blocks:
            commands = commands_of(block, "$ ", "> ")
            outputs = []
            for command in commands:
                result = subprocess.run(["bash", "-c", command.text], env=environment, cwd=folder,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT)
                if result.returncode != 0:
                    self.fail(block.where(command.line), f"{command.text.splitlines()[0]}: status {result.returncode}")
                outputs.append(result.stdout)
            self.compare(block, commands, outputs, "shell")

    # C and C++: the build installed into a scratch prefix once, each program built through
    # pkg-config as the documentation builds it, and run.
    def install(self):
        if self.prefix is None:
            self.prefix = self.scratch / "prefix"
            subprocess.run([os.environ.get("MVNMOMENTS_CMAKE", "cmake"), "--install", os.environ["MVNMOMENTS_BUILD_DIR"],
                            "--prefix", str(self.prefix)], check=True, stdout=subprocess.DEVNULL)
            library = next(self.prefix.rglob("libmvnmoments.so"))
            self.libdir = library.parent
        return self.prefix

    def program(self, path, blocks):
        if not os.environ.get("MVNMOMENTS_BUILD_DIR"):
            self.skips.append(f"{path.name}: {len(blocks)} C or C++ program(s): libmvnmoments.so was not built")
            return
        if not shutil.which("pkg-config"):
            self.fail(path.name, "pkg-config is needed for the C and C++ examples")
            return
        self.install()
        environment = dict(os.environ, PKG_CONFIG_PATH=str(self.libdir / "pkgconfig"),
                           LD_LIBRARY_PATH=str(self.libdir))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "mvnmoments"], env=environment, check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        for k, block in enumerate(blocks):
            if block.language == "c":
                source = self.scratch / f"{path.stem}_{k}.c"
                compiler = [os.environ.get("CC") or "cc", "-std=c99"]
            else:
                source = self.scratch / f"{path.stem}_{k}.cpp"
                # The oldest standard the C++ layer is documented to need.
                compiler = [os.environ.get("CXX") or "c++", "-std=c++17"]
            source.write_text("\n".join(block.lines) + "\n")
            executable = source.with_suffix("")
            build = subprocess.run(compiler + ["-Wall", "-Wextra", "-pedantic", "-Werror", "-o", str(executable),
                                               str(source)] + flags, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, env=environment)
            if build.returncode != 0:
                self.fail(block.where(), f"does not compile:\n{build.stdout}")
                continue
            expected = []
            for offset, line in enumerate(block.lines):
                if PRINTING.search(line):
                    comment = TRAILING_COMMENT.search(line)
                    if not comment:
                        self.fail(block.where(offset), "a line that prints has no comment saying what it prints")
                    else:
                        expected.append(comment.group(1) if comment.group(1) is not None else comment.group(2))
            result = subprocess.run([str(executable)], env=environment, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=TIMEOUT, cwd=self.scratch)
            if result.returncode != 0:
                self.fail(block.where(), f"exits with status {result.returncode}: {result.stderr.strip()}")
            elif normalized(result.stdout) != normalized("\n".join(expected)):
                self.fail(block.where(), f"prints {normalized(result.stdout)!r}, its comments say "
                          f"{normalized(' '.join(expected))!r}")
            self.count(block.language)


def documents(source):
    return [source / "README.md"] + sorted((source / "docs").glob("*.md"))


def main():
    source = pathlib.Path(os.environ.get("MVNMOMENTS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
    with tempfile.TemporaryDirectory(prefix="mvnmoments-docs-") as scratch:
        run = Run(scratch)
        marked = []
        for path in documents(source):
            found, skipped = blocks_of(path)
            marked += [block.where() for block in skipped]
            for language, method in (("python", run.python), ("octave", run.octave), ("r", run.r),
                                     ("shell", run.shell), (("c", "cpp"), run.program)):
                languages = language if isinstance(language, tuple) else (language,)
                blocks = [block for block in found if block.language in languages]
                if blocks:
                    method(path, blocks)
    names = {"python": "Python", "octave": "Octave", "r": "R", "shell": "shell", "c": "C", "cpp": "C++"}
    print("run: " + ", ".join(f"{count} {names[language]}" for language, count in sorted(run.counts.items())) +
          " (commands of sessions, and programs)")
    if marked:
        print("marked not run: " + ", ".join(marked))
    for skip in run.skips:
        print(f"skipped: {skip}")
    sys.stdout.flush()
    for failure in run.failures:
        print(f"FAILED {failure}", file=sys.stderr)
    if not run.counts:
        print("no example ran", file=sys.stderr)
        return 1
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
