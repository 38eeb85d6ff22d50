"""Every host offers every function of the library's table: the Python package and its Dask
helper, the Octave plug-ins with their help, mvnmoments-run, and the R package's exports with
their help pages. The table is read through the Python module, which lists its rows; each
function is called in each host on a small case built from the roles of its inputs.

Environment: PYTHONPATH with the package; MVNMOMENTS_OCTAVE_CLI and MVNMOMENTS_OCTAVE_PLUGINS
when the plug-ins are built; MVNMOMENTS_RUN when mvnmoments-run is built; MVNMOMENTS_R_LIBRARY,
the library the R package is installed in, with MVNMOMENTS_RSCRIPT (default: Rscript)."""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import mvnmoments
from mvnmoments import _mvnmoments
from mvnmoments.distributed import _checked

# A sample for each input name of the table: n = 2, one matrix.
SAMPLES = {"mu": [0.5, 1.0], "sigma": [[2.0, 1.0], [1.0, 3.0]], "a": [[[2.0, 1.0], [1.0, 3.0]]]}
MATLAB = {"mu": "[0.5 1]", "sigma": "[2 1; 1 3]", "a": "[2 1; 1 3]"}
R = {"mu": "c(0.5, 1)", "sigma": "matrix(c(2, 1, 1, 3), 2)", "a": "matrix(c(2, 1, 1, 3), 2)"}
R_NAMES = {"mu": "mu", "sigma": "sigma", "a": "A", "s": "s"}


def sample(row):
    """The row's inputs as lists (matrices as lists of rows), and its exponents."""
    exponents = [2] if "a" in row["inputs"] else [2, 2]
    return [SAMPLES[name] if name != "s" else exponents for name in row["inputs"]], exponents


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


rows = _mvnmoments.functions()
check(len(rows) >= 6, "the table lists its functions")
check({r["name"] for r in rows} <= set(mvnmoments.__all__), "the package exports every row")

octave, plugins, tool = (os.environ.get(k) for k in ("MVNMOMENTS_OCTAVE_CLI", "MVNMOMENTS_OCTAVE_PLUGINS", "MVNMOMENTS_RUN"))
r_library = os.environ.get("MVNMOMENTS_R_LIBRARY")
rscript = os.environ.get("MVNMOMENTS_RSCRIPT", "Rscript")


def r_values(name, row, exponents, options):
    """What R prints for the function: whether the package exports it and has its page, and the
    moment of the sample with these arguments (R's spelling: "precision = 'exact'")."""
    inputs = ", ".join(f"{R_NAMES[n]} = {R[n] if n != 's' else 'c(' + ', '.join(map(str, exponents)) + ')'}"
                       for n in row["inputs"])
    program = (f"library(mvnmoments); cat(sprintf('%d\\n', '{name}' %in% getNamespaceExports('mvnmoments') && "
               f"length(help('{name}', package = 'mvnmoments')) == 1)); "
               f"cat(sprintf('%.17g\\n', {name}({inputs}{options})))")
    out = subprocess.run([rscript, "--vanilla", "-e", program], capture_output=True, text=True,
                         env=dict(os.environ, R_LIBS=r_library))
    return out, out.stdout.split()

for row in rows:
    name = row["name"]
    values, exponents = sample(row)
    args = [np.array(v, dtype=float) for v in values]  # the forms "a": a (p, n, n) stack, as the command line's list
    python = getattr(mvnmoments, name, None)
    # The forms' default sums over eigenvalues from whichever LAPACK a host loads: across hosts
    # they are compared correctly rounded, the same bits everywhere.
    forms = "sigma" in row["options"]
    exact = {"precision": "exact"} if forms else {}
    octave_exact = ", 'Precision', 'exact'" if forms else ""
    check(callable(python) and bool(python.__doc__) and ">>>" in python.__doc__, f"{name}: a Python function with its docstring")
    check(abs(python(*args, threads=2) - python(*args)) <= 1e-12 * abs(python(*args)), f"{name}: Python with threads")
    value = python(*args, **exact)
    check(_checked(name, args)[0] == name and _checked(python, args)[0] == name, f"{name}: the Dask helper takes it")
    if octave and plugins:
        check(os.path.exists(os.path.join(plugins, name + ".mex")), f"{name}: an Octave plug-in")
        check(os.path.exists(os.path.join(plugins, name + ".m")), f"{name}: its help file")
        call = f"{name}({', '.join(MATLAB[n] if n != 's' else str(exponents).replace(',', '') for n in row['inputs'])}{octave_exact})"
        out = subprocess.run([octave, "--norc", "--no-history", "--quiet", "--path", plugins, "--eval",
                              f"printf('%.17g\\n', {call}); printf('%d\\n', numel(strfind(evalc('help {name}'), upper('{name}'))) > 0)"],
                             capture_output=True, text=True)
        lines = out.stdout.split()
        check(out.returncode == 0 and len(lines) == 2 and float(lines[0]) == value and lines[1] == "1",
              f"{name}: the Octave plug-in gives the Python value and has its help ({out.stdout!r} {out.stderr!r})")
    if tool:
        keys = {"mu": "mu", "sigma": "sigma", "a": "a", "s": "exponents"}
        content = {"function": name, **{keys[n]: (v if n != "s" else exponents) for n, v in zip(row["inputs"], values)},
                   **exact}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(content, f)
        out = subprocess.run([tool, f.name], capture_output=True, text=True)
        os.unlink(f.name)
        check(out.returncode == 0 and float(out.stdout) == value,
              f"{name}: mvnmoments-run gives the Python value ({out.stdout!r} {out.stderr!r})")
    if r_library:
        out, lines = r_values(name, row, exponents, ", precision = 'exact'" if forms else "")
        check(out.returncode == 0 and len(lines) == 2 and lines[0] == "1" and float(lines[1]) == value,
              f"{name}: the R package exports it with its page and gives the Python value ({out.stdout!r} {out.stderr!r})")
    if "sigma" in row["options"]:  # the covariance option of the quadratic forms, in every host
        covariance = [[1.0, 0.5], [0.5, 2.0]]
        value = python(*args, sigma=covariance, **exact)
        if octave and plugins:
            call = f"{name}({', '.join(MATLAB[n] if n != 's' else str(exponents).replace(',', '') for n in row['inputs'])}"
            out = subprocess.run([octave, "--norc", "--no-history", "--quiet", "--path", plugins, "--eval",
                                  f"printf('%.17g\\n', {call}, 'Sigma', [1 0.5; 0.5 2]{octave_exact}))"],
                                 capture_output=True, text=True)
            check(out.returncode == 0 and float(out.stdout) == value,
                  f"{name}: 'Sigma' in Octave gives the Python value ({out.stdout!r} {out.stderr!r})")
        if r_library:
            out, lines = r_values(name, row, exponents, ", sigma = matrix(c(1, 0.5, 0.5, 2), 2)" +
                                  (", precision = 'exact'" if forms else ""))
            check(out.returncode == 0 and len(lines) == 2 and float(lines[1]) == value,
                  f"{name}: sigma in R gives the Python value ({out.stdout!r} {out.stderr!r})")
        if tool:
            with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
                json.dump(dict(content, sigma=covariance), f)
            out = subprocess.run([tool, f.name], capture_output=True, text=True)
            os.unlink(f.name)
            check(out.returncode == 0 and float(out.stdout) == value,
                  f"{name}: \"sigma\" in mvnmoments-run gives the Python value ({out.stdout!r} {out.stderr!r})")

if failures:
    sys.exit(1)
print(f"every host offers all {len(rows)} functions")
