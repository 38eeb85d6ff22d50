%NORMPROD  Product moment of a zero-mean normal vector, in double precision.
%   M = NORMPROD(SIGMA, S) returns E[x(1)^S(1) * x(2)^S(2) * ... * x(n)^S(n)]
%   for x ~ N(0, SIGMA), where n is the number of rows of SIGMA.
%
%   The moment is the finite sum
%     (1/m!) sum_v (-1)^(v_1+...+v_n) C(S_1,v_1)...C(S_n,v_n) (h'*SIGMA*h/2)^m,
%   over 0 <= v_k <= S_k, with h = S/2 - v and m = (S_1+...+S_n)/2; a moment of
%   odd total order is 0 and one of total order 0 is 1.
%
%   SIGMA  n-by-n covariance matrix (real, full, double; symmetric).
%   S      n exponents, rounded to the nearest integers (halves away from zero);
%          they must round to nonnegative integers.
%
%   The terms alternate in sign; for high orders use NORMPRODX, which sums in
%   binary128 and rounds once.
%
%   M = NORMPROD(SIGMA, S, 'Threads', K) sums the terms in fixed blocks on K threads
%   (K = 0: every core) and adds the block sums in order, so the result is the
%   same for every K; it differs from the default order only by rounding.
%   Ctrl-C stops a long call with the error mvnmoments:interrupted.
%
%   Example:
%     normprod([2 1; 1 3], [2 2])   % 2*3 + 2*1^2 = 8
%
%   See also NORMPRODX, NORMPRODMU, NORMPRODMUX, FORMPROD, FORMPRODMU.
