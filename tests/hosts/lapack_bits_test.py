"""The quadratic forms' default precision ('quad') gives the same bits in Octave with OpenBLAS's
LAPACK loaded as in Python: the eigenvalues come from the library's private reference dsyev,
not from the LAPACK the host has loaded. A table of form calls (formprod and formprodmu, with
and without 'Sigma', orders 2 to 40) is evaluated in both hosts and compared bit for bit.
That OpenBLAS was loaded, and that its dsyev gives other bits than the reference one on the
table's matrices (Octave's own eig, without and with it), is checked too: otherwise the
comparison would not tell the two LAPACKs apart.

Environment: PYTHONPATH with the package; MVNMOMENTS_OCTAVE_CLI, MVNMOMENTS_OCTAVE_PLUGINS,
and MVNMOMENTS_OPENBLAS_LAPACK_DIR (the folder of OpenBLAS's liblapack.so.3)."""

import os
import struct
import subprocess
import sys
import tempfile
import warnings

import numpy as np

import mvnmoments

octave, plugins, openblas = (os.environ[k] for k in
                             ("MVNMOMENTS_OCTAVE_CLI", "MVNMOMENTS_OCTAVE_PLUGINS", "MVNMOMENTS_OPENBLAS_LAPACK_DIR"))

rng = np.random.default_rng(20240611)


def symmetric(n, scale=1.0):
    x = rng.standard_normal((n, n)) * scale
    return (x + x.T) / 2


def covariance(n):
    x = rng.standard_normal((n, n))
    return x @ x.T / n + np.eye(n) / 4


# (function, forms as a (p, n, n) stack, exponents, mu or None, Sigma or None): orders from 2
# to 40, one to three forms, graded and indefinite matrices; the exponents keep each call short.
CALLS = []
for n, s in [(2, [3]), (3, [2, 1]), (5, [2, 2]), (8, [1, 2]), (13, [2, 1, 1]), (20, [2, 1]), (33, [2]), (40, [1, 1])]:
    forms = np.stack([symmetric(n, 10.0 ** (-k)) for k in range(len(s))])
    mu = rng.standard_normal(n)
    sigma = covariance(n)
    CALLS.append(("formprod", forms, s, None, None))
    CALLS.append(("formprod", forms, s, None, sigma))
    CALLS.append(("formprodmu", forms, s, mu, None))
    CALLS.append(("formprodmu", forms, s, mu, sigma))


def octave_matrix(m):
    return "[" + "; ".join(" ".join(repr(float(v)) for v in row) for row in np.atleast_2d(m)) + "]"


def octave_forms(forms):
    # An n-by-n-by-p array, as the plug-ins take a stack of forms.
    return "cat(3, " + ", ".join(octave_matrix(f) for f in forms) + ")"


def octave_script():
    lines = [f"maps = fileread('/proc/self/maps'); printf('%d\\n', ! isempty(strfind(maps, '{openblas}/liblapack')));"]
    for name, forms, s, mu, sigma in CALLS:
        args = ([octave_matrix(mu)] if mu is not None else []) + [octave_forms(forms), octave_matrix(np.array([s]))]
        if sigma is not None:
            args += ["'Sigma'", octave_matrix(sigma)]
        lines.append(f"printf('%s\\n', num2hex({name}({', '.join(args)})));")
    for _, forms, _, _, _ in CALLS[::4]:
        lines.append(f"printf('%s\\n', num2hex(eig({octave_matrix(forms[0])}))');")
    return "\n".join(lines) + "\n"


def run_octave(script_path, with_openblas):
    environment = dict(os.environ)
    if with_openblas:
        environment["LD_LIBRARY_PATH"] = openblas + os.pathsep + environment.get("LD_LIBRARY_PATH", "")
    out = subprocess.run([octave, "--norc", "--no-history", "--quiet", "--path", plugins, script_path],
                         capture_output=True, text=True, env=environment)
    if out.returncode != 0:
        sys.exit(f"octave-cli failed ({'with' if with_openblas else 'without'} OpenBLAS): {out.stderr}")
    lines = out.stdout.split()
    return lines[0] == "1", lines[1:1 + len(CALLS)], lines[1 + len(CALLS):]


def bits(x):
    return struct.pack(">d", x).hex()


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


with tempfile.TemporaryDirectory() as scratch:
    script = os.path.join(scratch, "calls.m")
    with open(script, "w") as f:
        f.write(octave_script())
    loaded, octave_openblas, eig_openblas = run_octave(script, True)
    reference_loaded, octave_reference, eig_reference = run_octave(script, False)

check(loaded, "Octave loaded OpenBLAS's LAPACK from " + openblas)
check(not reference_loaded, "Octave without LD_LIBRARY_PATH loaded the reference LAPACK")
check(eig_openblas != eig_reference, "OpenBLAS's dsyev gives other bits than the reference one on the table's matrices")
for (name, forms, s, mu, sigma), with_openblas, with_reference in zip(CALLS, octave_openblas, octave_reference):
    args = ([mu] if mu is not None else []) + [forms, s]
    with warnings.catch_warnings():  # an inaccuracy warning is the same in both hosts
        warnings.simplefilter("ignore", mvnmoments.AccuracyWarning)
        python = bits(getattr(mvnmoments, name)(*args, **({"sigma": sigma} if sigma is not None else {})))
    what = f"{name} of order {forms.shape[1]}, s = {s}{', Sigma' if sigma is not None else ''}"
    check(with_openblas == python, f"{what}: Octave with OpenBLAS {with_openblas}, Python {python}")
    check(with_reference == python, f"{what}: Octave with the reference LAPACK {with_reference}, Python {python}")

if failures:
    sys.exit(1)
print(f"{len(CALLS)} form calls: the same bits in Octave with OpenBLAS, Octave and Python")
