% The 'Sigma' option of formprod and formprodmu, x ~ N(0, Sigma) or N(mu, Sigma): 'exact'
% gives the corpus's moments with a covariance bit for bit (from the independent rational
% reference in tests/reference), 'quad' the same within its error bound (and to 8 digits
% where it does not warn), with any LAPACK; closed forms in both; Sigma's
% symmetric part, a singular Sigma, and the errors of a Sigma that does not fit.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

% Numbers by sscanf (correctly rounded), as in precision_option_test.m.
numbers = @(text) sscanf(strrep(text, ",", " "), "%lf")';
row_texts = @(text) regexp(text, '\[([^\[\]]*)\]', "tokens");
lines = strsplit(fileread(fullfile(fileparts(mfilename("fullpath")), "..", "reference", "corpus_forms.json")), "\n");
count = 0;
for k = 1:numel(lines)
  line = lines{k};
  if isempty(strfind(line, '"sigma": [['))
    continue;
  end
  count += 1;
  texts = row_texts(regexp(line, '"sigma": (\[\[.*?\]\])', "tokens", "once"){1});
  S = cell2mat(cellfun(@(r) numbers(r{1}), texts(:), "UniformOutput", false));
  n = rows(S);
  texts = row_texts(regexp(line, '"a": (\[\[\[.*?\]\]\])', "tokens", "once"){1});
  M = cell2mat(cellfun(@(r) numbers(r{1}), texts(:), "UniformOutput", false));
  A = zeros(n, n, rows(M) / n);
  for i = 1:size(A, 3)
    A(:, :, i) = M((i - 1) * n + (1:n), :);
  end
  s = numbers(regexp(line, '"exponents": \[([^\]]*)\]', "tokens", "once"){1});
  hex = regexp(line, '"exact_hex": "([0-9a-f]+)"', "tokens", "once"){1};
  class = regexp(line, '"class": "([^"]*)"', "tokens", "once"){1};
  expected = hex2num(hex);
  given = regexp(line, '"mu": \[([^\]]*)\]', "tokens", "once");
  if isempty(given)
    f = @(varargin) formprod(A, s, "Sigma", S, varargin{:});
  else
    mu = numbers(given{1});
    f = @(varargin) formprodmu(mu, A, s, "Sigma", S, varargin{:});
  end
  what = sprintf("corpus case %d (%s)", count, class);
  check(strcmp(num2hex(f("Precision", "exact")), hex) || (expected == 0 && f("Precision", "exact") == 0),
        [what ": exact"]);
  check(strcmp(num2hex(f("threads", 3, "PRECISION", "exact")), hex) || expected == 0, [what ": exact, threads"]);
  % Within its bound, whatever the LAPACK (the moments of sigma-aligned-small-eigenvalue cancel
  % to 1e-24 and less against inputs of order one, and warn).
  check_within_bound(f, expected, [what ": quad"]);
  check_equal(f("Threads", 2), f("Threads", 5), [what ": quad, the same bits for any threads"]);
end
check(count == 124, sprintf("the corpus has %d cases with a covariance, not 124", count));

% Closed forms: with t_k = tr((A Sigma)^k), E[x'Ax] = t_1 + mu'A mu, E[(x'Ax)^2] = t_1^2 + 2 t_2
% (zero mean), E[(x'Ax)^3] = t_1^3 + 6 t_1 t_2 + 8 t_3, Var(x'Ax) = 2 t_2 + 4 mu'A Sigma A mu,
% Cov(x'A1x, x'A2x) = 2 tr(A1 Sigma A2 Sigma) + 4 mu'A1 Sigma A2 mu.
A1 = [2 1 0; 1 3 -1; 0 -1 1];
A2 = [1 0 0.5; 0 -2 0; 0.5 0 1];
S = [2 0.5 0; 0.5 1 0.25; 0 0.25 3];
mu = [1 -2 0.5];
t = @(A, k) trace((A * S)^k);
m1 = @(A) t(A, 1) + mu * A * mu';
cases = {
  "E[x'Ax]",            @(varargin) formprod(A1, 1, varargin{:}),                 t(A1, 1)
  "E[(x'Ax)^2]",        @(varargin) formprod(A1, 2, varargin{:}),                 t(A1, 1)^2 + 2 * t(A1, 2)
  "E[(x'Ax)^3]",        @(varargin) formprod(A1, 3, varargin{:}),                 t(A1, 1)^3 + 6 * t(A1, 1) * t(A1, 2) + 8 * t(A1, 3)
  "E[x'A1x x'A2x]",     @(varargin) formprod(cat(3, A1, A2), [1 1], varargin{:}), t(A1, 1) * t(A2, 1) + 2 * trace(A1 * S * A2 * S)
  "E[x'Ax], mean",      @(varargin) formprodmu(mu, A1, 1, varargin{:}),           m1(A1)
  "E[(x'Ax)^2], mean",  @(varargin) formprodmu(mu, A1, 2, varargin{:}),           m1(A1)^2 + 2 * t(A1, 2) + 4 * mu * A1 * S * A1 * mu'
  "E[x'A1x x'A2x], mean", @(varargin) formprodmu(mu, cat(3, A1, A2), [1 1], varargin{:}), ...
      m1(A1) * m1(A2) + 2 * trace(A1 * S * A2 * S) + 4 * mu * A1 * S * A2 * mu'
};
for k = 1:rows(cases)
  [what, f, expected] = cases{k, :};
  check_near(f("Sigma", S), expected, 1e-13 * abs(expected), [what ": quad"]);
  check_near(f("Sigma", S, "Precision", "exact"), expected, 1e-13 * abs(expected), [what ": exact"]);
  check_near(f("sigma", eye(3)), f(), 1e-14 * abs(f()), [what ": Sigma = I is the moment without Sigma"]);
end

% Only the symmetric part enters: bit for bit, in every precision and order.
K = [0 1 -2; -1 0 0.5; 2 -0.5 0];  % antisymmetric
for options = {{}, {"Threads", 2}, {"Precision", "exact"}}
  o = options{1};
  check_equal(formprod(cat(3, A1, A2), [2 3], "Sigma", S + K, o{:}), formprod(cat(3, A1, A2), [2 3], "Sigma", S, o{:}),
              "formprod: the symmetric part of Sigma");
  check_equal(formprodmu(mu, cat(3, A1, A2), [2 1], "Sigma", S - K, o{:}),
              formprodmu(mu, cat(3, A1, A2), [2 1], "Sigma", S, o{:}), "formprodmu: the symmetric part of Sigma");
end

% A singular Sigma = v v' (its computed eigenvalues may dip below zero by rounding): x = v z,
% x'Ax = (v'Av) z^2, E[(x'Ax)^2] = 3 (v'Av)^2, E[(x'Ax)^3] = 15 (v'Av)^3.
v = [0.3; -1.7; 2.9];
a = v' * A1 * v;
check_near(formprod(A1, 2, "Sigma", v * v'), 3 * a^2, 1e-12 * a^2, "a singular Sigma, quad");
check_near(formprod(A1, 3, "Sigma", v * v', "Precision", "exact"), 15 * a^3, 1e-12 * abs(a)^3, "a singular Sigma, exact");
check_near(formprodmu(mu, A1, 1, "Sigma", zeros(3)), mu * A1 * mu', 1e-14, "Sigma = 0: x = mu");
check(isnan(formprod(A1, 2, "Sigma", [S(1:2, :); NaN 0 1])), "a NaN in Sigma gives NaN");
check(isnan(formprodmu(mu, cat(3, A1, A2), [1 1], "Sigma", Inf * S)), "an Inf in Sigma gives NaN");

% Sigma that does not fit.
expect_error("mvnmoments:size", @() formprod(A1, 1, "Sigma", eye(2)), "a 2-by-2 Sigma for 3-by-3 A");
expect_error("mvnmoments:size", @() formprodmu(mu, A1, 1, "Sigma", ones(3, 3, 2)), "a 3-by-3-by-2 Sigma");
expect_error("mvnmoments:type", @() formprod(A1, 1, "Sigma", complex(S)), "a complex Sigma");
expect_error("mvnmoments:type", @() formprod(A1, 1, "Sigma", sparse(S)), "a sparse Sigma");
expect_error("mvnmoments:type", @() formprod(A1, 1, "Sigma", single(S)), "a single Sigma");
expect_error("mvnmoments:type", @() formprod(A1, 1, "Sigma", {S}), "a cell Sigma");
expect_error("mvnmoments:option", @() normprodx(S, [1 1 1], "Sigma", S), "normprodx takes no 'Sigma'");
for precision = {"quad", "exact"}
  expect_error("mvnmoments:covariance", @() formprod(A1, 2, "Sigma", [1 2 0; 2 1 0; 0 0 1], "Precision", precision{1}),
               ["an indefinite Sigma, " precision{1}]);
end
try
  formprodmu(mu, A1, 1, "Sigma", diag([2 1 -0.5]));
catch err
  check(! isempty(strfind(err.message, "smallest eigenvalue is -0.5 (largest 2)")), ["the message: " err.message]);
end
finish("covariance_option_test");
