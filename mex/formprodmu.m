%FORMPRODMU  Joint moment of quadratic forms in a normal vector with a mean.
%   M = FORMPRODMU(MU, A, S) returns
%   E[(x'*A(:,:,1)*x)^S(1) * ... * (x'*A(:,:,p)*x)^S(p)] for x ~ N(MU, I_n),
%   where A is n-by-n-by-p (an n-by-n matrix for p = 1).
%
%   The moment is the finite sum
%     sum_v (-1)^(v_1+...+v_p) C(S_1,v_1)...C(S_p,v_p) d_K(C_v; MU),  K = S_1+...+S_p,
%   over 0 <= v_i <= S_i, with C_v = sum_i (S_i - 2 v_i) A_i and
%   d_K(C; MU) = E[(x'Cx)^K] / (2^K K!), from the eigenvalues of C and the
%   products MU'*C^j*MU. Eigenvalues and mean terms are double precision;
%   everything after them is binary128, rounded to double once.
%
%   MU  n means (real, full, double).
%   A   n-by-n-by-p array of symmetric matrices (real, full, double).
%   S   p exponents, rounded to the nearest integers (halves away from zero);
%       they must round to nonnegative integers.
%
%   M = FORMPRODMU(MU, A, S, 'Threads', K) sums the terms in fixed blocks on K threads
%   (K = 0: every core) and adds the block sums in order, so the result is the
%   same for every K; it differs from the default order only by rounding.
%   Ctrl-C stops a long call with the error mvnmoments:interrupted.
%
%   Example:
%     formprodmu(1, 1, 2)   % E[x^4] for x ~ N(1, 1) = 10
%
%   See also FORMPROD, NORMPRODMU.
