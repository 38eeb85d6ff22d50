%NORMPRODX  Product moment of a zero-mean normal vector, summed in binary128.
%   M = NORMPRODX(SIGMA, S) returns E[x(1)^S(1) * x(2)^S(2) * ... * x(n)^S(n)]
%   for x ~ N(0, SIGMA), where n is the number of rows of SIGMA, like NORMPROD,
%   but keeps every intermediate in IEEE binary128 and rounds to double once.
%
%   The moment is the finite sum
%     (1/m!) sum_v (-1)^(v_1+...+v_n) C(S_1,v_1)...C(S_n,v_n) (h'*SIGMA*h/2)^m,
%   over 0 <= v_k <= S_k, with h = S/2 - v and m = (S_1+...+S_n)/2.
%
%   SIGMA  n-by-n covariance matrix (real, full, double; symmetric).
%   S      n exponents, rounded to the nearest integers (halves away from zero);
%          they must round to nonnegative integers.
%
%   M = NORMPRODX(SIGMA, S, 'Threads', K) sums the terms in fixed blocks on K threads
%   (K = 0: every core) and adds the block sums in order, so the result is the
%   same for every K; it differs from the default order only by rounding.
%   Ctrl-C stops a long call with the error mvnmoments:interrupted.
%
%   Example:
%     normprodx(1, 80)   % 79*77*...*3*1 = 7.9830...e+58, to the last digit
%
%   See also NORMPROD, NORMPRODMU, NORMPRODMUX.
