% normprod, normprodx, normprodmu and normprodmux called as a user calls them.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

zero_mean = {@normprod, @normprodx};
with_mean = {@normprodmu, @normprodmux};

% Worked values: covariances, E[x^4] = 3 sigma^4, and the like.
S2 = [2 1; 1 3];
S3 = [2 1 0; 1 3 1; 0 1 4];
for k = 1:2
  f = zero_mean{k}; name = func2str(f);
  check_equal(f(S2, [1 1]), 1, [name " Sigma(1,2)"]);
  check_equal(f(S2, [2 2]), 8, [name " 2*3 + 2*1^2"]);
  check_equal(f(2, 6), 120, [name " 15 sigma^6"]);
  check_equal(f(0.5, 4), 0.75, [name " 3 sigma^4"]);
  check_equal(f(eye(2), [2 2]), 1, [name " independent squares"]);
  check_equal(f(S3, [2 0 2]), 8, [name " 3-by-3, (2, 0, 2)"]);
  check_equal(f(S3, [1 0 1]), 0, [name " 3-by-3, (1, 0, 1)"]);
  check_equal(f(S2, [2 1]), 0, [name " odd order"]);
  check_near(f([1 0.3; 0.3 1], [1 1]), 0.3, 1e-15, [name " correlation 0.3"]);
  check_near(f([1 0.3; 0.3 1], [2 2]), 1.18, 1e-15, [name " 1 + 2*0.3^2"]);
  check_equal(f(3, 2.4), 3, [name " 2.4 acts as 2"]);
  check_equal(f(3, 2.5), 0, [name " 2.5 acts as 3"]);
  check_equal(f(S2, [0 0]), 1, [name " order 0"]);
  check_equal(f([], []), 1, [name " n = 0"]);
  check_equal(f([2 1 99; 1 3 99], [2 2]), 8, [name " columns beyond n are not read"]);
  check_equal(f(S2, [2; 2]), f(S2, [2 2]), [name " column exponents"]);
  check_equal(f(S2, [2 2 7]), 8, [name " exponents beyond n are not read"]);
  check(isnan(f(NaN, 2)), [name " NaN propagates"]);
  check_equal(f(Inf, 2), Inf, [name " Inf propagates"]);
end
for k = 1:2
  f = with_mean{k}; name = func2str(f);
  check_equal(f(1, 1, 2), 2, [name " mu^2 + sigma^2"]);
  check_equal(f(2, 1, 0), 1, [name " order 0"]);
  check_equal(f(3, 2, 1), 3, [name " E[x] = mu"]);
  check_equal(f([1 2], S2, [1 1]), 3, [name " Sigma(1,2) + mu(1) mu(2)"]);
  check_equal(f(1, 1, 4), 10, [name " mu^4 + 6 mu^2 + 3"]);
  check_equal(f([0 0], S2, [2 2]), 8, [name " zero mean"]);
  check_equal(f([0 0], S2, [2 1]), 0, [name " zero mean, odd order"]);
  check_equal(f(1, 3, 2.4), 4, [name " 2.4 acts as 2"]);
  check_equal(f([1 2 99], [2 1 99; 1 3 99], [1 1 99]), 3, [name " elements beyond n are not read"]);
  check_equal(f([], [], []), 1, [name " n = 0"]);
  check(isnan(f(NaN, 1, 2)), [name " NaN propagates"]);
end

% High orders: the alternating terms cancel; binary128 keeps the last digit.
exact_80 = hex2num("4c296b31270cd062");  % 79*77*...*3*1, correctly rounded
check_near(normprodx(1, 80), exact_80, eps(exact_80), "normprodx(1, 80) within one ulp");
check_near(normprodmux(0, 1, 80), exact_80, eps(exact_80), "normprodmux(0, 1, 80) within one ulp");
check(abs(normprod(1, 80) / exact_80 - 1) < 1e-2, "normprod(1, 80) keeps a few digits");
A = [3 1 0.5; 1 2 0.25; 0.5 0.25 1];
check_near(normprod(A, [3 2 3]), normprodx(A, [3 2 3]), 1e-12 * abs(normprodx(A, [3 2 3])),
           "normprod and normprodx agree on a well-conditioned case");
check_near(normprodmu([1 -1 2], A, [2 3 1]), normprodmux([1 -1 2], A, [2 3 1]),
           1e-12 * abs(normprodmux([1 -1 2], A, [2 3 1])), "normprodmu and normprodmux agree");

% A call whose value is not assigned still returns it.
normprod(S2, [2 2]);
check_equal(ans, 8, "ans of an unassigned call");

% Wrong calls get an identifier and leave the session working.
names = {"normprod", "normprodx", "normprodmu", "normprodmux"};
for k = 1:4
  f = str2func(names{k}); name = names{k};
  mean = k > 2;
  call = @(sigma, s) f(sigma, s);
  if mean
    call = @(sigma, s) f(zeros(1, max(1, rows(sigma))), sigma, s);
  end
  expect_error("mvnmoments:nargin", @() f(1), [name " too few inputs"]);
  % Beyond the inputs and one pair per option ('Threads', 'Precision', 'All').
  expect_error("mvnmoments:nargin", @() f(1, 1, 1, 1, 1, 1, 1, 1, 1, 1), [name " too many inputs"]);
  % [m, info]; a third output is refused.
  [a, b] = call(1, 2);
  check(a == 1 && isstruct(b) && isfield(b, "error_bound"), [name " two outputs: m and info"]);
  try
    [a, b, c] = call(1, 2);
    check(false, [name " three outputs accepted"]);
  catch err
    check(strcmp(err.identifier, "mvnmoments:nargin"), [name " three outputs: " err.identifier]);
  end
  expect_error("mvnmoments:type", @() call(single(1), 2), [name " single Sigma"]);
  expect_error("mvnmoments:type", @() call(1, int32(2)), [name " int32 exponents"]);
  expect_error("mvnmoments:type", @() call(complex(1, 0), 2), [name " complex Sigma"]);
  expect_error("mvnmoments:type", @() call(sparse(1), 2), [name " sparse Sigma"]);
  expect_error("mvnmoments:type", @() call({1}, 2), [name " cell Sigma"]);
  expect_error("mvnmoments:type", @() call(1, "a"), [name " char exponents"]);
  expect_error("mvnmoments:type", @() call(true, 2), [name " logical Sigma"]);
  expect_error("mvnmoments:size", @() call(ones(3, 2), [1 1 1]), [name " Sigma with 6 of 9 elements"]);
  expect_error("mvnmoments:size", @() call(eye(2), 1), [name " one exponent for n = 2"]);
  expect_error("mvnmoments:exponent", @() call(1, NaN), [name " NaN exponent"]);
  expect_error("mvnmoments:exponent", @() call(1, Inf), [name " Inf exponent"]);
  expect_error("mvnmoments:exponent", @() call(1, -1), [name " negative exponent"]);
  expect_error("mvnmoments:exponent", @() call(1, -0.5), [name " -0.5 rounds to -1"]);
  expect_error("mvnmoments:exponent", @() call(1, 1e300), [name " exponent beyond int64"]);
  expect_error("mvnmoments:overflow", @() call(eye(2), [2^32 2^32]), [name " term count beyond int64"]);
end
expect_error("mvnmoments:type", @() normprodmu(single(1), 1, 2), "normprodmu single mu");
expect_error("mvnmoments:size", @() normprodmu(1, eye(2), [1 1]), "normprodmu short mu");
expect_error("mvnmoments:overflow", @() normprodx(1, 124), "normprodx(1, 124)");
expect_error("mvnmoments:overflow", @() normprodmux(1, 1, 124), "normprodmux(1, 1, 124)");
try
  normprod(eye(2), [100 100]);
  check(false, "normprod(eye(2), [100 100]) gave no error");
catch err
  check(! isempty(strfind(err.message, "lower the exponents, or choose the precision 'exact'")),
        ["normprod(eye(2), [100 100]) names 'exact': " err.message]);
end
% E[x1^100 x2^100] = (99!!)^2 for independent standard normals, within a few roundings.
check(abs(normprod(eye(2), [100 100], "Precision", "exact") / prod(1:2:99)^2 - 1) < 1e-13,
      "normprod(eye(2), [100 100]) in 'exact'");
check_equal(normprodmux([1 2], S2, [1 1]), 3, "a valid call after the errors");
check_equal(normprod(S2, [2 2]), 8, "another valid call after the errors");

% Help: usage, formula and an example beside each plug-in.
for k = 1:4
  text = evalc(["help " names{k}]);
  check(! isempty(strfind(text, upper(names{k}))), [names{k} " help names the function"]);
  check(! isempty(strfind(text, "Example")), [names{k} " help has an example"]);
  check(! isempty(strfind(text, "sum_v")), [names{k} " help has the formula"]);
end

% help mvnmoments: the overview beside the plug-ins, a line for each of the six functions
% with the first line of the function's own help.
text = evalc("help mvnmoments");
for name = {"normprod", "normprodx", "normprodmu", "normprodmux", "formprod", "formprodmu"}
  summary = regexprep(get_first_help_sentence(name{1}, 200), '^\S+\s+', "");
  check(! isempty(regexp(text, ['\n +' name{1} ' +- ' regexptranslate("escape", summary) '\n'], "once")),
        ["help mvnmoments gives " name{1} ": " summary]);
end

finish("normal_functions_test");
