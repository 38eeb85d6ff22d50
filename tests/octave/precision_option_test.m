% The 'Precision' option: 'exact' gives the correctly rounded exact moment, bit for bit, on
% the hard-case corpus (checked against the independent rational reference in
% tests/reference); [m, info] says how good a result is; malformed options are errors.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

% The corpus holds one case per line. Numbers are read with sscanf (the C library's strtod,
% correctly rounded): jsondecode can miss the nearest double by one unit in the last place.
numbers = @(text) sscanf(strrep(text, ",", " "), "%lf")';
lines = strsplit(fileread(fullfile(fileparts(mfilename("fullpath")), "..", "reference", "corpus_normal.json")), "\n");
count = 0;
for k = 1:numel(lines)
  line = lines{k};
  if isempty(strfind(line, "\"exact_hex\""))
    continue;
  end
  count += 1;
  rows = regexp(regexp(line, '"sigma": (\[\[.*?\]\])', "tokens", "once"){1}, '\[([^\[\]]*)\]', "tokens");
  sigma = cell2mat(cellfun(@(r) numbers(r{1}), rows(:), "UniformOutput", false));
  s = numbers(regexp(line, '"exponents": \[([^\]]*)\]', "tokens", "once"){1});
  mu = zeros(1, numel(s));
  given = regexp(line, '"mu": \[([^\]]*)\]', "tokens", "once");
  if ! isempty(given)
    mu = numbers(given{1});
  end
  hex = regexp(line, '"exact_hex": "([0-9a-f]+)"', "tokens", "once"){1};
  class = regexp(line, '"class": "([^"]*)"', "tokens", "once"){1};
  expected = hex2num(hex);
  same = @(got) strcmp(num2hex(got), hex) || (got == 0 && expected == 0);
  what = sprintf("case %d (%s)", count, class);
  check(same(normprodmu(mu, sigma, s, "Precision", "exact")), [what ": normprodmu exact"]);
  check(same(normprodmux(mu, sigma, s, "precision", "EXACT", "Threads", 2)), [what ": normprodmux exact, threads"]);
  if ! any(mu)
    check(same(normprod(sigma, s, "Precision", "exact")), [what ": normprod exact"]);
    check(same(normprodx(sigma, s, "Threads", 0, "Precision", "exact")), [what ": normprodx exact"]);
  end
end
check(count >= 300, sprintf("the corpus has %d cases", count));

[m, info] = normprodx(diag([1e17 1e-17]), [2 2], "Precision", "exact");
check(m == 1e17 * 1e-17 && info.error_bound == 0 && strcmp(info.method, "exact"), "info of an exact result");
check_equal(num2hex(normprodx(1, 200, "Precision", "exact")), "66b8837ef81663c4", "199!! correctly rounded");
check_equal(normprodx([2 1; 1 3], [2 2], "Precision", "double"), normprod([2 1; 1 3], [2 2]), "quad asked to sum in double");
check_equal(normprod([2 1; 1 3], [2 2], "Precision", "quad"), normprodx([2 1; 1 3], [2 2]), "double asked to sum in quad");
expect_error("mvnmoments:type", @() normprod(1, 2, "Precision", "fast"), "an unknown precision");
expect_error("mvnmoments:type", @() normprod(1, 2, "Precision", 3), "a precision that is no text");
expect_error("mvnmoments:option", @() normprod(1, 2, "Precision"), "a precision without a value");
expect_error("mvnmoments:type", @() formprod(1, 2, "Precision", "double"), "the forms do not sum in binary64");
% Forms of very different sizes: E[x^2 · 1e-17 x^2] = 3e-17, which the eigenvalues' sum loses.
check_equal(formprod(cat(3, 1, 1e-17), [1 1], "Precision", "exact"), 3e-17, "formprod exact, disparate forms");
[m, info] = formprodmu([1 -0.5], cat(3, [2 1; 1 3], [1 -1; -1 2]), [3 2], "Precision", "exact", "Threads", 2);
check(info.error_bound == 0 && strcmp(info.method, "exact"), "formprodmu exact says so");
% The warning where digits are lost, and only there; warning('off', id) silences it, and
% warning('error', id) makes it an error the session survives.
lastwarn("");
normprodx(diag([1e17 1e-17]), [2 2]);
[~, id] = lastwarn();
check(strcmp(id, "mvnmoments:inaccurate"), "a cancelled binary128 sum warns");
lastwarn("");
[m, info] = normprodx([2 1; 1 3], [2 2]);
[~, id] = lastwarn();
check(isempty(id) && info.error_bound < 1e-13 * m, "a plain call warns nothing and bounds its error");
lastwarn("");
normprodx(diag([1e17 1e-17]), [2 2], "Precision", "exact");
[~, id] = lastwarn();
check(isempty(id), "an exact result warns nothing");
% E[x^3] = mu^3 + 3 mu for mu = -1e103 is below -2^1024: -Inf is the moment rounded, no warning.
lastwarn("");
[m, info] = normprodmu(-1e103, 1, 3);
[~, id] = lastwarn();
check(m == -Inf && info.error_bound == Inf && isempty(id), "a correctly rounded infinity warns nothing");
warning("off", "mvnmoments:inaccurate");
lastwarn("");
normprodx(diag([1e17 1e-17]), [2 2]);
[~, id] = lastwarn();
check(isempty(id), "the warning turned off");
warning("error", "mvnmoments:inaccurate");
expect_error("mvnmoments:inaccurate", @() normprodx(diag([1e17 1e-17]), [2 2]), "the warning as an error");
warning("on", "mvnmoments:inaccurate");
check_equal(normprodx([2 1; 1 3], [2 2]), 8, "the session goes on");
% The quadratic forms too: 1 + 1e-17 is 1 in the combined matrix, and the sum gives 0 for 3e-17.
lastwarn("");
formprod(cat(3, 1, 1e-17), [1 1]);
[~, id] = lastwarn();
check(strcmp(id, "mvnmoments:inaccurate"), "a form whose digits are lost warns");
lastwarn("");
[m, info] = formprod([2 1; 1 3], 2);
[~, id] = lastwarn();
% (55 = (tr A)^2 + 2 tr A^2, within the bound: the eigenvalues are the host LAPACK's.)
check(isempty(id) && abs(m - 55) <= info.error_bound && info.error_bound < 1e-13 * m && strcmp(info.method, "quad"),
      "a plain form warns nothing and bounds its error");
lastwarn("");
[m, info] = formprodmu([1 2], cat(3, [2 1; 1 3], [1 0; 0 -1]), [2 1], "Threads", 2);
[~, id] = lastwarn();
check(isempty(id) && info.error_bound < 1e-12 * abs(m), "a plain form in blocks warns nothing");
finish("precision_option_test");
