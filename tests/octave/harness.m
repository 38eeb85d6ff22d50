1;
% Shared checks of the Octave host tests; a test script sources this file first. Each check
% records its failure and goes on, and finish() ends octave-cli with exit status 1 when any
% check failed, so that the test is judged by its exit code.

global mvnmoments_failures
mvnmoments_failures = 0;

function check(condition, what)
  global mvnmoments_failures
  if ! (islogical(condition) || isnumeric(condition)) || isempty(condition) || ! all(condition(:))
    mvnmoments_failures += 1;
    fprintf(stderr, "FAILED: %s\n", what);
  end
end

function check_equal(got, expected, what)
  check(isequal(size(got), size(expected)) && (isequal(got, expected) || (isnan(got) && isnan(expected))),
        sprintf("%s: got %.17g, expected %.17g", what, got, expected));
end

function check_near(got, expected, tolerance, what)
  check(abs(got - expected) <= tolerance, sprintf("%s: got %.17g, expected %.17g", what, got, expected));
end

% [m, info] = call(), and the identifier and text of the last warning it gave ("" for none),
% the warning kept from the console.
function [m, info, id, message] = warned_call(call)
  lastwarn("");
  evalc("[m, info] = call();");
  [message, id] = lastwarn();
end

% A result of the quadratic forms' default arithmetic ('quad': binary128 sums over the
% eigenvalues of whichever LAPACK the host has loaded, whose last bits differ between LAPACKs)
% against the exact moment: within the result's own bound (plus half an ulp of `exact`, itself
% a rounding), and to 8 digits unless the call warned with mvnmoments:inaccurate.
function check_within_bound(call, exact, what)
  [m, info, id] = warned_call(call);
  if isequal(m, exact)
    return;
  end
  distance = abs(m - exact);
  slack = eps(exact) / 2;
  check(distance <= info.error_bound + slack,
        sprintf("%s: got %.17g, exact %.17g, beyond the bound %.3g", what, m, exact, info.error_bound));
  if ! strcmp(id, "mvnmoments:inaccurate")
    check(distance <= 1e-8 * abs(exact) + slack,
          sprintf("%s: got %.17g, exact %.17g, without a warning", what, m, exact));
  end
end

function expect_error(identifier, call, what)
  try
    call();
  catch err
    check(strcmp(err.identifier, identifier),
          sprintf("%s: expected %s, got %s (%s)", what, identifier, err.identifier, err.message));
    check(! isempty(err.message), sprintf("%s: empty message", what));
    return;
  end
  check(false, sprintf("%s: expected %s, got no error", what, identifier));
end

function finish(name)
  global mvnmoments_failures
  if mvnmoments_failures > 0
    fprintf(stderr, "%s: %d check(s) failed\n", name, mvnmoments_failures);
    exit(1);
  end
  printf("%s: all checks passed\n", name);
  exit(0);
end
