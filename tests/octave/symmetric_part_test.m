% Inputs outside the sums' own domain: an asymmetric Sigma or A enters through its symmetric
% part (M + M')/2 in every order; the pages of an A with more columns than rows are read as
% their leading blocks; matrices whose combined matrix would overflow give Inf, not NaN.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

S = [3 1 0 -1; 1 2 1 0; 0 1 4 2; -1 0 2 5];
B = S + 0.25 * [0 1 0 0; -1 0 2 0; 0 -2 0 1; 0 0 -1 0];  % asymmetric, symmetric part S
mu = [0.5 -1 0.25 1];
e = [9 9 9 9];  % several blocks
calls = {
  "normprod",    @(M, varargin) normprod(M, e, varargin{:})
  "normprodx",   @(M, varargin) normprodx(M, e, varargin{:})
  "normprodmu",  @(M, varargin) normprodmu(mu, M, e, varargin{:})
  "normprodmux", @(M, varargin) normprodmux(mu, M, e, varargin{:})
  "normprodx exact", @(M, varargin) normprodx(M, e, "Precision", "exact", varargin{:})
};
for k = 1:rows(calls)
  [name, f] = calls{k, :};
  check_equal(num2hex(f(B)), num2hex(f(S)), [name ": the symmetric part, sequential"]);
  check_equal(num2hex(f(B, "Threads", 3)), num2hex(f(S, "Threads", 3)), [name ": the symmetric part, blocked"]);
end

A1 = [2 1 0; 1 3 1; 0 1 4];
A2 = [1 0 0.5; 0 -1 0; 0.5 0 2];
L = [0 1 0; -1 0 0; 0 0 0];  % antisymmetric: x'Lx = 0
check_equal(num2hex(formprod(cat(3, A1 + L, A2 - 2 * L), [4 3])), num2hex(formprod(cat(3, A1, A2), [4 3])), "formprod, asymmetric A");
check_equal(num2hex(formprodmu([1 -0.5 0.25], cat(3, A1 + L, A2), [2 3], "Threads", 2)),
            num2hex(formprodmu([1 -0.5 0.25], cat(3, A1, A2), [2 3], "Threads", 2)), "formprodmu, asymmetric A");
check_equal(formprodmu([1 1], [1 3; 1 3], 1), formprodmu([1 1], [1 2; 2 3], 1), "the trace shortcut and the mean terms alike");
check(isnan(formprod([1 NaN; NaN 1], 1)), "a NaN off the diagonal of a trace");

% 'exact' takes (M + M')/2 exactly: for A = [1 1+2^-52; 1 1] it has 1 + 2^-53 off the
% diagonal, no double (rounded, 1, which 'quad' takes). E[(x'Ax)^2] = 12 + 2^-50 + 2^-104,
% E[x'Ax] = 3 - 2^-51 for mu = [1 -2], and E[x1^2 x2^2] = 6 + 2^-51 + 2^-105 for Sigma = S2.
A = [1 1+2^-52; 1 1];
S2 = [2 1+2^-52; 1 2];
check_equal(num2hex(formprod(A, 2, "Precision", "exact")), "4028000000000001", "formprod exact, asymmetric A");
check_equal(formprodmu([1 -2], A, 1, "Precision", "exact"), 3 - 2^-51, "formprodmu exact, asymmetric A");
check_equal(formprod(A, 2), 12, "formprod quad: the symmetric part rounded to double");
check_equal(normprodx(S2, [2 2], "Precision", "exact"), 6 + 2^-50, "normprodx exact, asymmetric Sigma");
M = normprodx(S2, [2 2], "Precision", "exact", "All", true);
check_equal(M(3, 3), 6 + 2^-50, "normprodx exact, the box");

% Pages of n-by-(n + 1) matrices: the leading n-by-n block of each.
check_equal(formprod(cat(3, [eye(2) [7; 7]], [diag([2 3]) [7; 7]]), [1 1]), formprod(cat(3, eye(2), diag([2 3])), [1 1]),
            "pages with an extra column");

% The combined matrix 2A beyond binary64: the moment overflows to Inf (3e616), not NaN.
check_equal(formprod(1e308, 2), Inf, "formprod(1e308, 2)");
check_equal(formprod(cat(3, 1e308, -1e308), [1 1]), -Inf, "E[x'A1x x'A2x] = -3e616");
check_equal(formprodmu(1, 1e308, 2), Inf, "formprodmu(1, 1e308, 2)");
check_near(formprod(1e150, 2), 3e300, 1e286, "formprod(1e150, 2) keeps its range");
finish("symmetric_part_test");
