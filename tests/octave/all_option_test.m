% The 'All' option: every moment below s in one call, an array of size [s(1)+1, ..., s(k)+1]
% whose every entry has the bits of the single call with those exponents and options, with
% info.error_bound and info.cancellation_bits of the same size.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

S = [2 0.5 -0.25; 0.5 1 0.125; -0.25 0.125 3];
mu = [0.5 -1 0.75];
A = cat(3, [1 0.5; 0.5 -1], [0.3 -0.2; -0.2 0.7]);
cases = {
  "normprod",    @(s, varargin) normprod(S, s, varargin{:}),          [3 2 1], {"double", "quad", "exact"}
  "normprodx",   @(s, varargin) normprodx(S(1:2, 1:2), s, varargin{:}), [4 3],   {"double", "quad", "exact"}
  "normprodmu",  @(s, varargin) normprodmu(mu, S, s, varargin{:}),    [2 2 2], {"double", "quad", "exact"}
  "normprodmux", @(s, varargin) normprodmux(mu(1), S(1), s, varargin{:}), 7,   {"double", "quad", "exact"}
  "formprod",    @(s, varargin) formprod(A, s, varargin{:}),          [3 2],   {"quad", "exact"}
  "formprodmu",  @(s, varargin) formprodmu([0.5 -2], A, s, varargin{:}, "Sigma", [2 1; 1 3]), [2 2], {"quad", "exact"}
};
warning("off", "mvnmoments:inaccurate");
for c = 1:rows(cases)
  [name, f, s, precisions] = cases{c, :};
  extent = [s(:)' + 1, 1](1:max(2, numel(s)));
  for p = 1:numel(precisions)
    [M, info] = f(s, "All", true, "Precision", precisions{p}, "Threads", 2);
    what = sprintf("%s %s", name, precisions{p});
    check(isequal(size(M), extent) && isequal(size(info.error_bound), extent) &&
          isequal(size(info.cancellation_bits), extent), [what ": the box's size"]);
    check(strcmp(info.method, precisions{p}), [what ": the method"]);
    for k = 1:numel(M)
      a = cell(1, numel(extent));
      [a{:}] = ind2sub(extent, k);
      t = cell2mat(a)(1:numel(s)) - 1;
      [m, single] = f(t, "Precision", precisions{p}, "Threads", 2);
      check(strcmp(num2hex(M(k)), num2hex(m)) && info.error_bound(k) == single.error_bound,
            sprintf("%s: entry %s is %.17g, its single call %.17g", what, mat2str(t), M(k), m));
    end
  end
end
warning("on", "mvnmoments:inaccurate");

% Closed forms: E[x^k] for x ~ N(0, 2) is 1, 0, 2, 0, 12, 0, 120; E[x'Ax] and E[(x'Ax)(x'Bx)].
check(isequal(normprod(2, 6, "All", true), [1; 0; 2; 0; 12; 0; 120]), "normprod(2, 6, 'All', true)");
check(isequal(formprod(cat(3, eye(2), diag([1 2])), [1 1], "All", true, "Precision", "exact"), [1 3; 2 12]),
      "formprod's box");
check(isequal(normprod(S, [0 0 0], "All", false), 1), "'All', false is the single call");

% The box warns once for its inaccurate entries.
lastwarn("");
normprodmu(0.5, 2, 70, "All", true);
[message, id] = lastwarn();
check(strcmp(id, "mvnmoments:inaccurate") && ! isempty(strfind(message, "of 71 moments of the box")),
      "the box's warning");

expect_error("mvnmoments:type", @() normprod(S, [1 1 1], "All", 2), "'All', 2");
expect_error("mvnmoments:type", @() normprod(S, [1 1 1], "All", "yes"), "'All', 'yes'");
expect_error("mvnmoments:exponent", @() normprod(S, [1 -1 1], "All", true), "a negative exponent");
expect_error("mvnmoments:memory", @() normprod(eye(4), [99999 99999 99999 99999], "All", true),
             "a box beyond the machine");
% Refused before anything is made: memory/20 entries hold 32 bytes each with one output (the
% moments and the accuracies they are summed with), and the exact box's table besides; the
% weights of a single call of the box beyond 128 bits; more exponents than 32.
[status, text] = system("getconf _PHYS_PAGES; getconf PAGE_SIZE");
memory = prod(sscanf(text, "%d"));
expect_error("mvnmoments:memory", @() formprod(1, floor(memory / 20), "All", true), "memory/20 entries");
table = max(2^30, memory / 4);
expect_error("mvnmoments:memory", @() normprodx(1, floor((memory - table / 2) / 32), "All", true, "Precision", "exact"),
             "an exact box that fits but for its table");
expect_error("mvnmoments:overflow", @() normprodx(eye(3) + 0.2, [46 46 46], "All", true), "weights at [46 46 46]");
expect_error("mvnmoments:overflow", @() normprodx(eye(3) + 0.2, [45 46 46], "All", true), "weights next to an odd corner");
expect_error("mvnmoments:size", @() normprod(eye(33), zeros(1, 33), "All", true), "33 exponents");
finish("all_option_test");
