% The 'Threads' option: the blocked schedule gives the same bits for every thread count,
% close to the sequential order, and a malformed pair is an error.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

S = [3 1 0 -1; 1 2 1 0; 0 1 4 2; -1 0 2 5];
mu = [0.5 -1 0.25 1];
e = [9 9 9 9];
A = cat(3, [2 1 0; 1 3 1; 0 1 4], [1 0 0.5; 0 -1 0; 0.5 0 2], [1 1 1; 1 2 0; 1 0 3]);
calls = {
  "normprod",    @(varargin) normprod(S, e, varargin{:})
  "normprodx",   @(varargin) normprodx(S, e, varargin{:})
  "normprodmu",  @(varargin) normprodmu(mu, S, e, varargin{:})
  "normprodmux", @(varargin) normprodmux(mu, S, e, varargin{:})
  "formprod",    @(varargin) formprod(A, [4 5 3], varargin{:})
  "formprodmu",  @(varargin) formprodmu([1 -0.5 0.25], A, [4 5 3], varargin{:})
};
for k = 1:rows(calls)
  [name, f] = calls{k, :};
  one = f("Threads", 1);
  for threads = [2 3 8 0]
    check(isequal(num2hex(f("Threads", threads)), num2hex(one)), sprintf("%s: Threads %d", name, threads));
  end
  check(isequal(num2hex(f("threads", 2)), num2hex(one)), [name ": the name in any case"]);
  sequential = f();
  check_near(one, sequential, 1e-9 * abs(sequential), [name ": blocked close to sequential"]);
  expect_error("mvnmoments:option", @() f("Threads"), [name ": a name without a value"]);
  expect_error("mvnmoments:option", @() f("Threadz", 2), [name ": an unknown name"]);
  expect_error("mvnmoments:type", @() f(2, 2), [name ": a name that is no text"]);
  expect_error("mvnmoments:type", @() f("Threads", -1), [name ": a negative count"]);
  expect_error("mvnmoments:type", @() f("Threads", 1.5), [name ": a fractional count"]);
  expect_error("mvnmoments:type", @() f("Threads", [1 2]), [name ": a vector count"]);
  expect_error("mvnmoments:type", @() f("Threads", NaN), [name ": a NaN count"]);
end
% Option names are read whole: a long name is named in the message, and a NUL inside one is
% no way to spell 'Threads'.
long = repmat("x", 1, 80);
try
  normprod([2 1; 1 3], [2 2], long, 1);
  check(false, "a long unknown option name accepted");
catch err
  check(strcmp(err.identifier, "mvnmoments:option") && ! isempty(strfind(err.message, long)), ["a long option name: " err.message]);
end
expect_error("mvnmoments:option", @() normprod([2 1; 1 3], [2 2], ["threads" char(0) "x"], 2), "a NUL in an option name");
% Sizes beyond int64 are named as such, not as a wrapped product.
try
  normprod(zeros(2^40, 0), 1);
  check(false, "a 2^40-row Sigma without elements accepted");
catch err
  check(strcmp(err.identifier, "mvnmoments:size") && ! isempty(strfind(err.message, "more than 2^63")), ["n*n: " err.message]);
end
check_equal(normprod([2 1; 1 3], [2 2], "Threads", 4), 8, "a small moment with threads");
check_equal(formprod([1 2; 2 3], 1, "Threads", 4), 4, "the trace with threads");
finish("threads_option_test");
