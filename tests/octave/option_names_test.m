% How option names are read: in any case, shortened to any unambiguous beginning (as MATLAB
% reads name-value arguments), each once; an unknown, ambiguous, repeated or valueless name is
% the error mvnmoments:option naming it. The values of 'Precision' are read in any case, whole.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

S = [2 1; 1 3];
mu = [0.5 -1];
A = cat(3, [2 1; 1 3], [1 -1; -1 2]);
calls = {
  "normprod",    @(varargin) normprod(S, [4 3], varargin{:}),         {"Threads", "Precision", "All"}
  "normprodx",   @(varargin) normprodx(S, [4 3], varargin{:}),        {"Threads", "Precision", "All"}
  "normprodmu",  @(varargin) normprodmu(mu, S, [4 3], varargin{:}),   {"Threads", "Precision", "All"}
  "normprodmux", @(varargin) normprodmux(mu, S, [4 3], varargin{:}),  {"Threads", "Precision", "All"}
  "formprod",    @(varargin) formprod(A, [2 1], varargin{:}),         {"Threads", "Precision", "Sigma", "All"}
  "formprodmu",  @(varargin) formprodmu(mu, A, [2 1], varargin{:}),   {"Threads", "Precision", "Sigma", "All"}
};
for k = 1:rows(calls)
  [name, f, options] = calls{k, :};
  % The same bits by the whole name and by its beginnings, in any case.
  whole = {"Threads", 2, "Precision", "exact", "All", true};
  same = @(got, expected, what) check(isequal(num2hex(got(:)), num2hex(expected(:))), [name ": " what]);
  same(f("thr", 2, "prec", "EXACT", "a", true), f(whole{:}), "'thr', 'prec', 'a'");
  same(f("T", 2, "PRECISION", "Exact", "ALL", 1), f(whole{:}), "'T', 'PRECISION', 'ALL'");
  same(f("Threads", 3), f("t", 3), "'t'");
  if any(strcmp(options, "Sigma"))
    same(f("sig", [2 0.5; 0.5 1]), f("Sigma", [2 0.5; 0.5 1]), "'sig'");
  end

  % Refused names: the identifier, and the names the message gives.
  every = {"Threads", 1, "Precision", "exact", "All", false};
  if any(strcmp(options, "Sigma"))
    every = [every, {"Sigma", eye(2)}];
  end
  refused = {
    {"Threads"},                              {"'Threads' has no value"}
    {"Threads", 1, "prec"},                   {"'Precision' has no value"}
    {"Threads", 1, "threads", 2},             {"'Threads' is given more than once"}
    {"P", "exact", "Thr", 1, "precision", "exact"}, {"'Precision' is given more than once"}
    % More pairs than options: a name repeats.
    [every, {"threads", 2}],                  {"'Threads' is given more than once"}
    {"Threadz", 1},                           [{"unknown option 'Threadz'"}, options]
    {"Threads", 1, "Prcision", "exact"},      {"unknown option 'Prcision'"}
    {"", 1},                                  [{"option '' is ambiguous"}, options]
  };
  for r = 1:rows(refused)
    [given, texts] = refused{r, :};
    what = sprintf("%s, refused name %d", name, r);
    try
      f(given{:});
      check(false, [what ": accepted"]);
    catch err
      check(strcmp(err.identifier, "mvnmoments:option"), [what ": " err.identifier " (" err.message ")"]);
      for t = texts
        check(! isempty(strfind(err.message, t{1})), [what ": '" err.message "' says '" t{1} "'"]);
      end
    end
  end
  % What is not a name stays what it was: text expected, or a miscount.
  expect_error("mvnmoments:type", @() f(2, 2), [name ": a name that is no text"]);
  expect_error("mvnmoments:nargin", @() f(2), [name ": one argument past the inputs, no text"]);
  expect_error("mvnmoments:nargin", @() f(1, 1, 1, 1, 1, 1, 1, 1, 1, 1), [name ": more pairs than options, no text"]);
  % The values of 'Precision' are whole names.
  expect_error("mvnmoments:type", @() f("Precision", "ex"), [name ": 'Precision', 'ex'"]);
end
% 'Sigma' is an option of the forms only.
try
  normprod(S, [1 1], "Sig", S);
  check(false, "normprod takes 'Sig'");
catch err
  check(strcmp(err.identifier, "mvnmoments:option") && ! isempty(strfind(err.message, "unknown option 'Sig'")),
        ["normprod, 'Sig': " err.message]);
end
% Valid calls keep their values: E[x1^4 x2^3] = 0, E[x1^2 x2^2] = 2*3 + 2*1^2 = 8.
check_equal(normprod(S, [4 3], "prec", "double"), 0, "an odd order");
check_equal(normprodx(S, [2 2], "t", 0, "p", "QUAD"), 8, "E[x1^2 x2^2]");
finish("option_names_test");
