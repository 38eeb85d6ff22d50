%FORMPROD  Joint moment of quadratic forms in a standard normal vector.
%   M = FORMPROD(A, S) returns E[(x'*A(:,:,1)*x)^S(1) * ... * (x'*A(:,:,p)*x)^S(p)]
%   for x ~ N(0, I_n), where A is n-by-n-by-p (an n-by-n matrix for p = 1).
%
%   The moment is the finite sum
%     sum_v (-1)^(v_1+...+v_p) C(S_1,v_1)...C(S_p,v_p) d_K(C_v),  K = S_1+...+S_p,
%   over 0 <= v_i <= S_i, with C_v = sum_i (S_i - 2 v_i) A_i and
%   d_K(C) = E[(x'Cx)^K] / (2^K K!), which follows from the eigenvalues of C.
%   The eigenvalues are double precision (LAPACK dsyev); everything after them
%   is binary128, rounded to double once. One form (p = 1) takes a single
%   eigenvalue computation; E[x'Ax] = trace(A) takes none.
%
%   A  n-by-n-by-p array of symmetric matrices (real, full, double); the
%      eigenvalues are taken from the upper triangle and the diagonal.
%   S  p exponents, rounded to the nearest integers (halves away from zero);
%      they must round to nonnegative integers.
%
%   M = FORMPROD(A, S, 'Threads', K) sums the terms in fixed blocks on K threads
%   (K = 0: every core) and adds the block sums in order, so the result is the
%   same for every K; it differs from the default order only by rounding.
%   Ctrl-C stops a long call with the error mvnmoments:interrupted.
%
%   Example:
%     formprod(cat(3, eye(2), diag([1 2])), [1 1])   % tr A1 tr A2 + 2 tr(A1 A2) = 12
%
%   See also FORMPRODMU, NORMPROD.
