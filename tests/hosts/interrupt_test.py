#!/usr/bin/env python3
"""Ctrl-C in a host: start a host process on a moment of about 10^8 terms, send SIGINT one
second into the call, and check that the call raised the interrupt within one more second,
that the same session then computes a small moment correctly, and that the process exits 0.

    interrupt_test.py octave OCTAVE_CLI PLUGIN_DIR
    interrupt_test.py python PYTHON PACKAGE_DIR
    interrupt_test.py r RSCRIPT R_LIBRARY   (the library the R package is installed in)

and a termination (SIGTERM, as kill, timeout and batch schedulers send it) one second into a
call: the session ends within a few seconds, not when the call would have ended:

    interrupt_test.py octave-terminate OCTAVE_CLI PLUGIN_DIR
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

OCTAVE_SCRIPT = r"""
calls = {@() normprodx(eye(8), 10*ones(1, 8)), @() normprodx(eye(8), 10*ones(1, 8), "Threads", 4)};
for k = 1:numel(calls)
  printf("started\n"); fflush(stdout);
  t0 = tic;
  try
    calls{k}();
    printf("finished\n");
  catch err
    printf("caught %s %.3f\n", err.identifier, toc(t0));
  end
  fflush(stdout);
  printf("after %.17g\n", normprod([2 1; 1 3], [2 2])); fflush(stdout);
end
"""

# The third call is a batch of a million short moments (about 20 microseconds each): the
# interrupt is seen between them as within one.
PYTHON_SCRIPT = r"""
import sys, time
import numpy as np
import mvnmoments
calls = [lambda: mvnmoments.normprodx(np.eye(8), 10 * np.ones(8)),
         lambda: mvnmoments.normprodx(np.eye(8), 10 * np.ones(8), threads=4),
         lambda: mvnmoments.normprodx(np.eye(3), np.full((10**6, 3), 6))]
for call in calls:
    print("started", flush=True)
    t0 = time.monotonic()
    try:
        call()
        print("finished", flush=True)
    except KeyboardInterrupt as e:
        print(f"caught {getattr(e, 'identifier', 'none')} {time.monotonic() - t0:.3f}", flush=True)
    print(f"after {mvnmoments.normprod([[2, 1], [1, 3]], [2, 2])!r}", flush=True)
"""

R_SCRIPT = r"""
library(mvnmoments)
for (threads in list(NULL, 4)) {
  cat("started\n"); flush(stdout())
  t0 <- proc.time()[["elapsed"]]
  outcome <- tryCatch({
    normprodx(diag(8), rep(10, 8), threads = threads)
    "finished"
  }, mvnmoments_interrupted = function(e) sprintf("caught %s %.3f", e$identifier, proc.time()[["elapsed"]] - t0))
  cat(outcome, "\n", sep = ""); flush(stdout())
  cat(sprintf("after %.17g\n", normprod(matrix(c(2, 1, 1, 3), 2), c(2, 2)))); flush(stdout())
}
"""


def terminate(program, path):
    script = 'printf("started\\n"); fflush(stdout); normprodx(eye(8), 10*ones(1, 8), "Threads", 2); printf("finished\\n");'
    with tempfile.TemporaryDirectory() as place:  # where Octave saves its workspace on the way out
        child = subprocess.Popen([program, "--norc", "--no-history", "--quiet", "--path", path, "--eval", script],
                                 cwd=place, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline().startswith("started")
        time.sleep(1.0)
        child.send_signal(signal.SIGTERM)
        sent = time.monotonic()
        try:
            out, _ = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            out = "(still running after 60 s)"
        elapsed = time.monotonic() - sent
    if "finished" in out or elapsed > 5.0:
        print(f"FAILED: the session ended {elapsed:.1f} s after SIGTERM; output: {out!r}")
        return 1
    print(f"the session ended {elapsed:.2f} s after SIGTERM")
    return 0


def main(host, program, path):
    if host == "octave-terminate":
        return terminate(program, path)
    if host == "octave":
        command = [program, "--norc", "--no-history", "--quiet", "--path", path, "--eval", OCTAVE_SCRIPT]
        env, identifier, small, calls = dict(os.environ), "mvnmoments:interrupted", "8", 2
    elif host == "r":
        command = [program, "--vanilla", "-e", R_SCRIPT]
        env = dict(os.environ, R_LIBS=path)
        identifier, small, calls = "mvnmoments:interrupted", "8", 2
    else:
        command = [program, "-u", "-c", PYTHON_SCRIPT]
        env = dict(os.environ, PYTHONPATH=path)
        identifier, small, calls = "mvnmoments:interrupted", "8.0", 3
    # A child of a non-interactive shell may inherit SIGINT ignored; the host must see it.
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    failures = []
    lines = []
    watchdog = threading.Timer(120, child.kill)
    watchdog.start()
    for line in child.stdout:
        lines.append(line.strip())
        if line.startswith("started"):
            time.sleep(1.0)
            child.send_signal(signal.SIGINT)
    watchdog.cancel()
    child.wait()
    caught = [l for l in lines if l.startswith("caught")]
    if len(caught) != calls:
        failures.append(f"expected {calls} interrupted calls, got: {lines}")
    for line in caught:
        _, got, elapsed = line.split()
        if got != identifier:
            failures.append(f"interrupt raised {got}, expected {identifier}")
        if float(elapsed) > 2.0:
            failures.append(f"the call stopped {float(elapsed) - 1.0:.2f} s after the interrupt (over one second)")
    if [l for l in lines if l.startswith("after")] != [f"after {small}"] * calls:
        failures.append(f"the session did not go on computing: {lines}")
    if child.returncode != 0:
        failures.append(f"exit status {child.returncode}; stderr: {child.stderr.read()[-500:]}")
    for f in failures:
        print("FAILED:", f)
    print("\n".join(lines))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
