% formprod and formprodmu called as a user calls them.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

A = [1 2; 2 3];
% Worked values. The default 'quad' sums over the eigenvalues of the host's LAPACK: exact for
% diagonal matrices (and 1-by-1 ones) in any LAPACK, and otherwise checked within their bound.
check_equal(formprod(A, 1), 4, "formprod trace");
check_equal(formprod(cat(3, eye(2), diag([1 2])), [1 1]), 12, "formprod tr A1 tr A2 + 2 tr(A1 A2)");
check_equal(formprod(diag([1 3]), 2), 36, "formprod (tr A)^2 + 2 tr A^2");
% Only the symmetric part enters: [1 0; 5 3] is [1 2.5; 2.5 3], (tr A)^2 + 2 tr A^2 = 16 + 45.
check_within_bound(@() formprod([1 0; 5 3], 2), 61, "formprod of the symmetric part");
check_within_bound(@() formprod(A, 2), 52, "formprod (tr A)^2 + 2 tr A^2, rounded eigenvalues");
check_equal(formprod(cat(3, 2, 3), [1 2]), 270, "formprod 2*3^2*E[x^6]");
check_equal(formprod(cat(3, 5*eye(2), diag([1 2])), [0 2]), 19, "formprod (0, 2)");
check_equal(formprod(cat(3, eye(2), diag([1 2])), [1.4 0.6]), 12, "formprod exponents rounded");
check_equal(formprod(1, 2.5), 15, "formprod 2.5 acts as 3");
check_equal(formprodmu(1, 1, 2), 10, "formprodmu E[x^4], x ~ N(1, 1)");
check_equal(formprodmu(1, 1, 1), 2, "formprodmu trace shortcut");
check_equal(formprodmu(1, cat(3, 1, 1), [1 1]), 10, "formprodmu through the walk");
check_equal(formprodmu([1; 1], A, 1), 12, "formprodmu tr A + mu'A mu");
check_within_bound(@() formprodmu([1; 1], A, 2), 316, "formprodmu (1, 1), exponent 2");
% [1 2; 0 3] is [1 1; 1 3]: tr A + mu'A mu = 4 + 6, and (tr A + mu'A mu)^2 + 2 tr A^2 + 4 mu'A^2 mu
% = 100 + 24 + 80.
check_equal(formprodmu([1; 1], [1 2; 0 3], 1), 10, "formprodmu non-symmetric, trace shortcut");
check_within_bound(@() formprodmu([1; 1], [1 2; 0 3], 2), 204, "formprodmu non-symmetric, exponent 2");

% Shapes: n from the first dimension, p from the third.
check_equal(formprod(reshape(A, 2, 2, 1), 2), formprod(A, 2), "n-by-n-by-1 as n-by-n");
check_equal(formprod([A [9; 9]], 2), formprod(A, 2), "a 2-by-3 A is read as its first two columns");
check_equal(formprod(cat(3, eye(2), diag([1 2])), [1 1 5]), 12, "exponents beyond p are not read");
check_equal(formprod(cat(4, cat(3, eye(2), diag([1 2])), zeros(2, 2, 2)), [1 1]), 12,
            "dimensions beyond the third are not read");
check_equal(formprod(zeros(2, 2, 0), []), 1, "p = 0");
check_equal(formprod(A, 0), 1, "S = 0");
check_equal(formprod(zeros(0, 0), 2), 0, "n = 0, S = 2");
check_equal(formprod(zeros(0, 0), 0), 1, "n = 0, S = 0");
check_equal(formprodmu([], zeros(0, 0), 2), 0, "formprodmu n = 0");
check_equal(formprodmu([0 0], A, 2), formprod(A, 2), "mu = 0 is the zero-mean moment, bit for bit");
check_equal(formprodmu([1 1 7], A, 1), 12, "mu beyond n is not read");
check(isnan(formprod([NaN 0; 0 1], 2)), "NaN in A gives NaN");
check(isnan(formprodmu([1 1], [Inf 0; 0 1], 3)), "Inf in A gives NaN");
check(isnan(formprod(cat(3, eye(2), [Inf 0; 0 1]), [2 0])), "0*Inf in the combined matrix gives NaN");
A3 = [2 1 0; 1 3 1; 0 1 4];
B3 = [1 0 1; 0 -1 0; 1 0 2];
m = formprodmu([1 -1 2], cat(3, A3, B3), [2 3]);
check_near(formprodmu([1 -1 2], cat(3, B3, A3), [3 2]), m, 1e-12 * abs(m), "permuting the forms");
check_near(formprod(-cat(3, A3, B3), [2 3]), -formprod(cat(3, A3, B3), [2 3]),
           1e-12 * abs(formprod(cat(3, A3, B3), [2 3])), "negating every A multiplies by (-1)^S");

% Wrong calls get an identifier and leave the session working.
zm = @(a, s) formprod(a, s);
wm = @(a, s) formprodmu(zeros(1, max(1, rows(a))), a, s);
calls = {zm, wm};
names = {"formprod", "formprodmu"};
for k = 1:2
  f = calls{k}; name = names{k};
  expect_error("mvnmoments:type", @() f(single(A), 1), [name " single A"]);
  expect_error("mvnmoments:type", @() f(complex(A, 0), 1), [name " complex A"]);
  expect_error("mvnmoments:type", @() f(sparse(A), 1), [name " sparse A"]);
  expect_error("mvnmoments:type", @() f(A, int8(1)), [name " int8 exponent"]);
  expect_error("mvnmoments:size", @() f(ones(2, 1), 1), [name " fewer columns than rows"]);
  expect_error("mvnmoments:size", @() f(ones(2, 2, 2), 1), [name " fewer exponents than matrices"]);
  expect_error("mvnmoments:exponent", @() f(A, -1), [name " negative exponent"]);
  expect_error("mvnmoments:exponent", @() f(A, NaN), [name " NaN exponent"]);
  expect_error("mvnmoments:exponent", @() f(A, Inf), [name " Inf exponent"]);
  expect_error("mvnmoments:exponent", @() f(A, 2^64), [name " exponent beyond int64"]);
  expect_error("mvnmoments:overflow", @() f(cat(3, A, A), [2^32 2^32]), [name " term count beyond int64"]);
end
expect_error("mvnmoments:nargin", @() formprod(A), "formprod one input");
expect_error("mvnmoments:nargin", @() formprodmu(1, A), "formprodmu two inputs");
expect_error("mvnmoments:size", @() formprodmu(1, A, 1), "formprodmu short mu");
expect_error("mvnmoments:type", @() formprodmu({1, 1}, A, 1), "formprodmu cell mu");
try
  [a, b, c] = formprod(A, 1);
  check(false, "formprod three outputs accepted");
catch err
  check(strcmp(err.identifier, "mvnmoments:nargin"), ["formprod three outputs: " err.identifier]);
end
check_equal(formprod(A, 1), 4, "a valid call after the errors");

for name = names
  text = evalc(["help " name{1}]);
  check(! isempty(strfind(text, upper(name{1}))), [name{1} " help names the function"]);
  check(! isempty(strfind(text, "Example")), [name{1} " help has an example"]);
end

finish("form_functions_test");
