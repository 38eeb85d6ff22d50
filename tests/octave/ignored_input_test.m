% Inputs with more elements than are read: the functions read the leading n-by-n block of
% Sigma (n its number of rows), the leading blocks of A's first p matrices, and the first n
% (or p) elements of mu and s, as MATLAB reads arrays, and name what they leave unread in the
% warning mvnmoments:ignoredInput; inputs that fit exactly give no warning.
source(fullfile(fileparts(mfilename("fullpath")), "harness.m"));

S = [2 1; 1 3];
A = [1 2; 2 3];
I = eye(2);
D = diag([1 2]);
exact = {"Precision", "exact"};  % the forms' moments, correctly rounded, in any LAPACK
% The call, its moment (a closed form of what is read), and the texts its warning holds ({}:
% no warning).
cases = {
  % mu and Sigma swapped: Sigma = [1 2] is 1-by-1, so E[x^2] for x ~ N(2, 1), not the 31 meant.
  @() normprodmu([2 1; 1 3], [1 2], [2 2]), 5, ...
      {"Sigma is 1-by-2; its leading 1-by-1 block is read", "mu has 4 elements; the first 1 is read", ...
       "s has 2 elements; the first 1 is read (Sigma has 1 row)"}
  % s as a matrix: its column [2; 1] is read, an odd order.
  @() normprod(S, [2 2; 1 1]), 0, {"s has 4 elements; the first 2 are read (Sigma has 2 rows)"}
  @() normprodx([S [99; 99]], [2 2]), 8, {"Sigma is 2-by-3; its leading 2-by-2 block is read"}
  @() normprod(cat(3, S, 99 * ones(2)), [2 2]), 8, {"Sigma is 2-by-2-by-2; its leading 2-by-2 block is read"}
  % A 2-by-1-by-2 Sigma: its 4 elements all read, as the 2-by-2 [1 3; 2 4].
  @() normprod(reshape([1 2 3 4], 2, 1, 2), [1 1]), 2.5, {}
  @() normprodmux([1 2 99], S, [1 1]), 3, {"mu has 3 elements; the first 2 are read (Sigma has 2 rows)"}
  @() normprodmu([1 2], [], []), 1, {"mu has 2 elements; none is read (Sigma has 0 rows)"}
  @() normprod(S, [2; 2]), 8, {}
  @() normprodmu([1; 2], S, [1 1]), 3, {}
  @() formprod([A [9; 9]], 2, exact{:}), 52, {"A is 2-by-3; its leading 2-by-2 block is read"}
  @() formprod(cat(3, [I [7; 7]], [D [7; 7]]), [1 1], exact{:}), 12, ...
      {"A is 2-by-3-by-2; the leading 2-by-2 block of each of its 2 matrices is read"}
  @() formprod(cat(4, cat(3, I, D), zeros(2, 2, 2)), [1 1], exact{:}), 12, {"A is 2-by-2-by-2-by-2; its first 2 matrices are read"}
  @() formprod(cat(4, [A [9; 9]], zeros(2, 3)), 1, exact{:}), 4, ...
      {"A is 2-by-3-by-1-by-2; the leading 2-by-2 block of its first matrix is read"}
  @() formprod(cat(3, I, D), [1 1 5], exact{:}), 12, {"s has 3 elements; the first 2 are read (A has 2 matrices)"}
  @() formprodmu([1 1 7], A, 1, exact{:}), 12, {"mu has 3 elements; the first 2 are read (A has 2 rows)"}
  @() formprodmu([1 1], A, 1, "Sigma", I, exact{:}), 12, {}
  % 'All': one warning before the box.
  @() normprod([S [99; 99]], [2 2], "All", true)(3, 3), 8, {"Sigma is 2-by-3; its leading 2-by-2 block is read"}
};
for k = 1:rows(cases)
  [call, expected, texts] = cases{k, :};
  what = sprintf("case %d (%s)", k, func2str(call));
  lastwarn("");
  evalc("m = call();");
  [message, id] = lastwarn();
  check_equal(m, expected, [what ": the moment"]);
  if isempty(texts)
    check(isempty(id), [what ": warns " id " " message]);
    continue;
  end
  check(strcmp(id, "mvnmoments:ignoredInput"), [what ": the warning's identifier is '" id "'"]);
  for t = texts
    check(! isempty(strfind(message, t{1})), [what ": '" message "' says '" t{1} "'"]);
  end
end

% A call refused warns nothing of its inputs; warning('off', id) silences the warning, and
% warning('error', id) makes it an error (before any sum) the session survives.
lastwarn("");
expect_error("mvnmoments:size", @() normprodmu(1, I, [1 1 1]), "a short mu");
[~, id] = lastwarn();
check(isempty(id), "a refused call warns nothing");
warning("off", "mvnmoments:ignoredInput");
lastwarn("");
check_equal(normprod([S [99; 99]], [2 2]), 8, "the warning turned off");
[~, id] = lastwarn();
check(isempty(id), "the warning turned off warns nothing");
warning("error", "mvnmoments:ignoredInput");
expect_error("mvnmoments:ignoredInput", @() normprod(S, [2 2 7]), "the warning as an error");
warning("on", "mvnmoments:ignoredInput");
check_equal(normprod(S, [2 2]), 8, "the session goes on");
finish("ignored_input_test");
